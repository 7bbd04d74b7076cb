/*
 * readat_win.cpp --
 *
 *	Positioned reads on Windows: ReadFile with the offset in an
 *	OVERLAPPED record, on the channel's file handle.
 */

#include "common/readat.h"

#include <windows.h>

bool PositionedReader::ReadHandle(void *handle, int64_t pos, char *dst,
                                  int64_t n)
{
    while (n > 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(pos)
                                           >> 32);
        DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(handle), dst, want, &got, &at)
            || got == 0) {
            return false;
        }
        dst += got;
        pos += got;
        n -= got;
    }
    return true;
}

char *Et_AllocatePayloads(size_t n)
{
    if (n >= 65536) {
        void *block = VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE,
                                   PAGE_READWRITE);
        if (block != nullptr) {
            return static_cast<char *>(block);
        }
    }
    return Tcl_Alloc(static_cast<unsigned>(n));
}
