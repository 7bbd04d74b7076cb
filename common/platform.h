/*
 * platform.h --
 *
 *	The few calls of the C library whose names or forms differ between
 *	POSIX systems and Windows, one function each, defined once per
 *	platform (platform_unix.cpp, platform_win.cpp) as Tcl's Tclp
 *	procedures are: shared code calls these and holds no platform
 *	switch of its own.
 */

#ifndef STOWCASK_COMMON_PLATFORM_H
#define STOWCASK_COMMON_PLATFORM_H

/* Before tcl.h: its Tcl_StatBuf names the system's own stat structure. */
#include <sys/stat.h>

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

/*
 * Splits a time in seconds since 1970 into its parts in UTC. Returns
 * false for a time the system cannot represent.
 */
bool EtpUtcTime(int64_t seconds, std::tm *parts);

/*
 * Opens the file at a native path (from Tcl_FSGetNativePath) for reading
 * in binary mode (on POSIX systems closed in child processes). Returns a
 * descriptor, or -1 with the error in errno.
 */
int EtpOpenForReading(const void *nativePath);

/*
 * Reads up to n bytes from a descriptor, going on after an interrupting
 * signal. Returns the count read, 0 at the end, -1 with the error in
 * errno.
 */
long long EtpRead(int fd, void *dst, size_t n);

/* Closes a descriptor from EtpOpenForReading. */
void EtpClose(int fd);

#endif /* STOWCASK_COMMON_PLATFORM_H */
