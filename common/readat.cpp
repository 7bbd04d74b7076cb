/*
 * readat.cpp --
 *
 *	Positioned reads from the file behind a channel: through the
 *	operating system's handle when the channel has one, as many system
 *	reads as it takes (ReadSome, in readat_unix.cpp and readat_win.cpp),
 *	else through the channel itself.
 */

#include "common/readat.h"

#include <algorithm>
#include <climits>

PositionedReader::PositionedReader(Tcl_Channel chan) : chan_(chan)
{
    direct_ = Tcl_GetChannelHandle(chan, TCL_READABLE, &handle_) == TCL_OK;
}

bool PositionedReader::Read(int64_t pos, char *dst, int64_t n)
{
    if (direct_) {
        while (n > 0) {
            int64_t got = ReadSome(handle_, pos, dst, n);
            if (got <= 0) {
                return false;
            }
            dst += got;
            pos += got;
            n -= got;
        }
        return true;
    }
    if (Tcl_Seek(chan_, pos, SEEK_SET) < 0) {
        return false;
    }
    while (n > 0) {
        /* Tcl 8.6 reads at most an int's worth of bytes per call. */
        int chunk = static_cast<int>(std::min<int64_t>(n, INT_MAX));
        if (Tcl_Read(chan_, dst, chunk) != chunk) {
            return false;
        }
        dst += chunk;
        n -= chunk;
    }
    return true;
}

char *Et_AllocatePayloads(size_t n)
{
    if (char *pages = EtpAllocatePages(n)) {
        return pages;
    }
    if (n > UINT_MAX) {
        /*
         * Tcl_Alloc takes an unsigned int's worth on Tcl 8.6 (and Tcl 9's
         * allocator is no likelier to find such a block when the system
         * had no pages for it): a clear end instead of a short block.
         */
        Tcl_Panic("unable to alloc %zu bytes", n);
    }
    return static_cast<char *>(Tcl_Alloc(static_cast<unsigned>(n)));
}
