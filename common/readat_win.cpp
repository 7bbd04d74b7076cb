/*
 * readat_win.cpp --
 *
 *	Positioned reads on Windows: ReadFile with the offset in an
 *	OVERLAPPED record, on the channel's file handle.
 */

#include "common/readat.h"

#include <windows.h>

// Each positioned read is one ReadFile call at an explicit offset, and large payload blocks come
// from VirtualAlloc, with Tcl_Alloc as the fallback.
int64_t PositionedReader::ReadSome(void *handle, int64_t pos, char *dst,
                                   int64_t n)
{
    OVERLAPPED at = {};
    // Position 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(pos)
                                       >> 32);
    // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB; the loop in Read fetches
    // the rest.
    DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD got = 0;
    return ReadFile(static_cast<HANDLE>(handle), dst, want, &got, &at)
               ? static_cast<int64_t>(got)
               : -1;
}

char *EtpAllocatePages(size_t n)
{
    if (n >= 65536) {
        return static_cast<char *>(
            VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    return nullptr;
}
