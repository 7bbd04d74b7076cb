/*
 * main.cpp --
 *
 *	Process entry of the runtime executable: fixes the library location
 *	and hands control to Tcl's main loop with Et_StartInterp.
 *
 *	On Windows the process enters through the wide entry point (the
 *	build links with -municode) and Tcl's main loop gets the UTF-16
 *	arguments, so that every character of the command line arrives as
 *	typed: the narrow arguments hold only what the ANSI code page can,
 *	and Tcl would read them before it has that code page's tables.
 */

#include "runtime/runtime.h"

#ifdef _WIN32
#include "common/tclengine.h"

int wmain(int argc, wchar_t **argv)
{
    EtpPrepareProcess(argc, argv);
    tclengine::MainW(argc, argv, Et_StartInterp, Tcl_CreateInterp());
    return 0;
}

#else

int main(int argc, char **argv)
{
    EtpPrepareProcess(argc, argv);
    Tcl_Main(argc, argv, Et_StartInterp);
    return 0;
}

#endif
