/*
 * platform.h --
 *
 *	What the wrapping tool's shared code asks of the system, one
 *	function each, defined once per platform as Tcl's Tclp procedures
 *	are: cleanup_unix.cpp / cleanup_win.cpp and replace_unix.cpp /
 *	replace_win.cpp. (--extract's back ends have their own header,
 *	extract.h.)
 */

#ifndef STOWCASK_TOOL_PLATFORM_H
#define STOWCASK_TOOL_PLATFORM_H

#include <tcl.h>

#include <string_view>

/*
 * Keeps path (interpreter text) for removal should an interrupting
 * signal or console event end the process, and installs the handlers
 * once; an empty path disarms it. Returns false, with nothing armed,
 * for a path too long to keep.
 */
bool EtpArmRemoval(std::string_view path);

/*
 * Moves the file at the native path from over the one at to, in one step
 * of the system. Returns TCL_OK, or TCL_ERROR with the reason as the
 * interpreter's result (and the error code, for a file in use).
 */
int EtpReplaceFile(Tcl_Interp *interp, const void *from, const void *to);

#endif /* STOWCASK_TOOL_PLATFORM_H */
