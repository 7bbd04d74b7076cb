/*
 * platform_unix.cpp --
 *
 *	The calls of platform.h on POSIX systems.
 */

#include "common/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Thin wrappers over POSIX calls that keep no state of their own; a descriptor from the open
// serves reads until it is closed.
bool EtpUtcTime(int64_t seconds, std::tm *parts)
{
    time_t t = static_cast<time_t>(seconds);
    return gmtime_r(&t, parts) != nullptr;
}

int EtpOpenForReading(const void *nativePath)
{
    return open(static_cast<const char *>(nativePath), O_RDONLY | O_CLOEXEC);
}

long long EtpRead(int fd, void *dst, size_t n)
{
    for (;;) {
        ssize_t got = read(fd, dst, n);
        // EINTR means no byte was read yet, so repeating the call loses nothing.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got;
    }
}

void EtpClose(int fd) { close(fd); }
