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

#include "process/process.h"

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <cwchar>

/* Tcl's main loop on UTF-16 arguments; tcl.h declares it for UNICODE builds only. */
extern "C" void Tcl_MainExW(int argc, wchar_t **argv,
                            Tcl_AppInitProc *appInitProc, Tcl_Interp *interp);

int wmain(int argc, wchar_t **argv)
{
    /* Replace any inherited value before the interpreter exists. */
    static std::wstring libraryEnv = [] {
        std::string dir(Et_LibraryDir);
        return L"TCL_LIBRARY=" + std::wstring(dir.begin(), dir.end());
    }();
    _wputenv(libraryEnv.data());
    Et_SetCommandLine(argc, argv);
    Tcl_MainExW(argc, argv, Et_StartInterp, Tcl_CreateInterp());
    return 0;
}

#else

int main(int argc, char **argv)
{
    /* Replace any inherited value before the interpreter exists. */
    static std::string libraryEnv = std::string("TCL_LIBRARY=") + Et_LibraryDir;
    putenv(libraryEnv.data());
    Et_SetCommandLine(argc, argv);
    Tcl_Main(argc, argv, Et_StartInterp);
    return 0;
}

#endif
