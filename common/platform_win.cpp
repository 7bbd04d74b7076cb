/*
 * platform_win.cpp --
 *
 *	The calls of platform.h on Windows, through the C runtime's
 *	descriptors.
 */

#include "common/platform.h"

#include <fcntl.h>
#include <io.h>

bool EtpUtcTime(int64_t seconds, std::tm *parts)
{
    time_t t = static_cast<time_t>(seconds);
    return gmtime_s(parts, &t) == 0;
}

int EtpOpenForReading(const void *nativePath)
{
    return _wopen(static_cast<const wchar_t *>(nativePath),
                  _O_RDONLY | _O_BINARY);
}

long long EtpRead(int fd, void *dst, size_t n)
{
    return _read(fd, dst, static_cast<unsigned>(n));
}

void EtpClose(int fd) { _close(fd); }
