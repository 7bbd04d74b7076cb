/*
 * readat_unix.cpp --
 *
 *	Positioned reads on POSIX systems: pread on the channel's descriptor.
 */

#include "common/readat.h"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

int64_t PositionedReader::ReadSome(void *handle, int64_t pos, char *dst,
                                   int64_t n)
{
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    ssize_t got;
    do {
        got = pread(fd, dst, static_cast<size_t>(n), static_cast<off_t>(pos));
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int64_t>(got);
}

char *EtpAllocatePages(size_t n)
{
    constexpr size_t HugePage = size_t{2} * 1024 * 1024;
#ifdef MADV_HUGEPAGE
    if (n >= HugePage) {
        /*
         * Large runs go to huge pages where the system offers them: a
         * fraction of the page faults for the same bytes.
         */
        size_t span = n + HugePage;
        void *block = mmap(nullptr, span, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block != MAP_FAILED) {
            uintptr_t start = reinterpret_cast<uintptr_t>(block);
            uintptr_t aligned = (start + HugePage - 1) & ~(HugePage - 1);
            madvise(reinterpret_cast<void *>(aligned), n, MADV_HUGEPAGE);
            return reinterpret_cast<char *>(aligned);
        }
    }
#endif
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;
#endif
    if (n >= 65536) {
        void *block = mmap(nullptr, n, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (block != MAP_FAILED) {
            return static_cast<char *>(block);
        }
    }
    return nullptr;
}
