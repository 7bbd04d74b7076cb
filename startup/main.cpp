/*
 * main.cpp --
 *
 *	Process entry of the runtime executable: fixes the library location
 *	and hands control to Tcl's main loop with Et_StartInterp.
 */

#include "startup/startup.h"

#include <cstdlib>

int main(int argc, char **argv)
{
    /* Replace any inherited value before the interpreter exists. */
    static char libraryEnv[] = "TCL_LIBRARY=C:/TCL/lib/tcl8.3";
    putenv(libraryEnv);
    Tcl_Main(argc, argv, Et_StartInterp);
    return 0;
}
