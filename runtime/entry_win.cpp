/*
 * entry_win.cpp --
 *
 *	The first step of wmain on Windows (see runtime.h).
 */

#include "runtime/runtime.h"

#include "process/process.h"

#include <cstdlib>
#include <cwchar>
#include <string>

void EtpPrepareProcess(int argc, wchar_t **argv)
{
    /* Replace any inherited value before the interpreter exists. */
    static std::wstring libraryEnv = [] {
        std::string dir(Et_LibraryDir);
        return L"TCL_LIBRARY=" + std::wstring(dir.begin(), dir.end());
    }();
    _wputenv(libraryEnv.data());
    Et_SetCommandLine(argc, argv);
}
