/*
 * platform.h --
 *
 *	What the wrapping tool's shared code asks of the system, one
 *	function each, defined once per platform as Tcl's Tclp procedures
 *	are: cleanup_unix.cpp / cleanup_win.cpp. (--extract's back ends have
 *	their own header, extract.h; the replace step is common/replace.h.)
 */

#ifndef STOWCASK_TOOL_PLATFORM_H
#define STOWCASK_TOOL_PLATFORM_H

#include <string_view>

/*
 * Keeps path (interpreter text) for removal should an interrupting
 * signal or console event end the process, and installs the handlers
 * once; an empty path disarms it. Returns false, with nothing armed,
 * for a path too long to keep.
 */
bool EtpArmRemoval(std::string_view path);

#endif /* STOWCASK_TOOL_PLATFORM_H */
