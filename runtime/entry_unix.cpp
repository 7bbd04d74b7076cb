/*
 * entry_unix.cpp --
 *
 *	The first step of main on POSIX systems (see runtime.h).
 */

#include "runtime/runtime.h"

#include "process/process.h"

#include <cstdlib>
#include <string>

void EtpPrepareProcess(int argc, char **argv)
{
    /* Replace any inherited value before the interpreter exists. */
    static std::string libraryEnv = std::string("TCL_LIBRARY=") + Et_LibraryDir;
    putenv(libraryEnv.data());
    Et_SetCommandLine(argc, argv);
}
