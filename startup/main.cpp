/*
 * main.cpp --
 *
 *	Process entry of the runtime executable: fixes the library location
 *	and hands control to Tcl's main loop with Et_StartInterp.
 */

#include "startup/startup.h"

#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    /* Replace any inherited value before the interpreter exists. */
    static std::string libraryEnv = std::string("TCL_LIBRARY=") + Et_LibraryDir;
    putenv(libraryEnv.data());
    Et_SetCommandLine(argc, argv);
    Tcl_Main(argc, argv, Et_StartInterp);
    return 0;
}
