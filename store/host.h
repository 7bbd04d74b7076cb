/*
 * host.h --
 *
 *	What the store's file system and channels ask of the host system,
 *	the only places where the platforms differ (as Tcl's Tclp
 *	procedures): one definition per platform, in vfs_unix.cpp and
 *	vfs_win.cpp, and the build compiles the host's.
 */

#ifndef STOWCASK_STORE_HOST_H
#define STOWCASK_STORE_HOST_H

#include "store/store.h"

#include <string>

/*
 * Whether the host's file names compare with letter case ignored (as the
 * store's always do): then a glob pattern matches the store's names that
 * way too, and a path names the current directory in any case.
 */
extern const bool Et_HostNamesFoldCase;

/*
 * Whether the host lists "." and ".." in a directory for a pattern that
 * matches them, so that a directory of the store does the same.
 */
extern const bool Et_HostListsDotEntries;

/*
 * Moves the process to a host directory (an absolute path in UTF-8),
 * behind Tcl's back: Tcl then notes the same directory as its current
 * one. Returns 0, or -1 with Tcl's errno set.
 */
int Et_HostChdir(const char *path);

/*
 * The process's current directory as the host names it, in UTF-8; false
 * when the host cannot say.
 */
bool Et_HostCwd(std::string &out);

/*
 * Whether the host has a drive "C:", whose volume the native file system
 * then lists itself (asked of the host once).
 */
bool Et_HostHasDriveC();

/*
 * Makes the running user the owner in a status record of the store:
 * built-in files belong to whoever runs the program.
 */
void Et_HostSetOwner(Tcl_StatBuf *statPtr);

#endif /* STOWCASK_STORE_HOST_H */
