/*
 * platform.h --
 *
 *	What the process's shared code (process.cpp) asks of the system, one
 *	function each, defined once per platform: process_unix.cpp and
 *	process_win.cpp, as Tcl's Tclp procedures are. The platform files
 *	also define the declarations of process.h that differ as a whole
 *	(the command line's keeping, the own executable's discovery).
 */

#ifndef STOWCASK_PROCESS_PLATFORM_H
#define STOWCASK_PROCESS_PLATFORM_H

#include <string>
#include <vector>

/* The arguments kept by Et_SetCommandLine, as interpreter text (UTF-8). */
std::vector<std::string> EtpArguments();

/* Whether the descriptor fd is a terminal or console. */
bool EtpIsTerminal(int fd);

#endif /* STOWCASK_PROCESS_PLATFORM_H */
