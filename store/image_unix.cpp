/*
 * image_unix.cpp --
 *
 *	Reading the running program's image from its file on systems with
 *	dl_iterate_phdr and /proc/self/exe: the loadable segments of the
 *	program give, for an address, its offset in the file.
 */

#include "store/image.h"

#include "common/readat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

/*
 * The bounds of the store's section, under the names the linker gives
 * them (reserved names, which is why no program defines them itself).
 */
/* NOLINTNEXTLINE(bugprone-reserved-identifier) */
extern "C" const char __start_stowcask_store[] __attribute__((weak));
/* NOLINTNEXTLINE(bugprone-reserved-identifier) */
extern "C" const char __stop_stowcask_store[] __attribute__((weak));

namespace {

/* Where one loadable segment's file bytes lie in memory and in the file. */
struct Segment {
    uintptr_t start;
    uintptr_t end; /* The file bytes end here; zero fill may follow. */
    off_t offset;
};

struct Image {
    std::vector<Segment> segments;
    bool readable = false;
};

/* dl_iterate_phdr reports the program itself first: take it and stop. */
int TakeProgram(dl_phdr_info *info, size_t, void *data)
{
    auto *image = static_cast<Image *>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && ph.p_filesz > 0) {
            uintptr_t start = info->dlpi_addr + ph.p_vaddr;
            image->segments.push_back(
                {start, start + ph.p_filesz, static_cast<off_t>(ph.p_offset)});
        }
    }
    return 1;
}

/* Reads exactly n bytes at offset pos of the file. */
bool ReadFully(int fd, char *dst, size_t n, off_t pos)
{
    PositionedReader file(reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
    return file.Read(pos, dst, static_cast<int64_t>(n));
}

/*
 * The program's segments, and whether /proc/self/exe is the file they
 * were mapped from. It is not when the dynamic loader was run with the
 * program as its argument (the link then names the loader), so the
 * first page of the file must match the mapped first page, which the
 * loader has read already.
 */
Image LoadImage()
{
    Image image;
    dl_iterate_phdr(TakeProgram, &image);
    for (const Segment &s : image.segments) {
        if (s.offset != 0) {
            continue;
        }
        size_t n = std::min<size_t>(s.end - s.start, 4096);
        std::vector<char> page(n);
        int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            image.readable = ReadFully(fd, page.data(), n, 0)
                             && std::memcmp(
                                    page.data(),
                                    reinterpret_cast<const void *>(s.start), n)
                                    == 0;
            close(fd);
        }
        break;
    }
    return image;
}

} // namespace

bool Et_ImageRead(const void *addr, size_t n, char *dst)
{
    static const Image image = LoadImage();
    if (!image.readable) {
        return false;
    }
    auto at = reinterpret_cast<uintptr_t>(addr);
    for (const Segment &s : image.segments) {
        if (at < s.start || at >= s.end || n > s.end - at) {
            continue;
        }
        /* Opened for each read, as a script file is: nothing stays open. */
        int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        bool done = ReadFully(fd, dst, n,
                              s.offset + static_cast<off_t>(at - s.start));
        close(fd);
        return done;
    }
    return false;
}

std::string_view Et_StoreSection()
{
    if (__start_stowcask_store == nullptr) {
        return {};
    }
    return {
        __start_stowcask_store,
        static_cast<size_t>(__stop_stowcask_store - __start_stowcask_store)};
}

/*
 *----------------------------------------------------------------------
 *
 * KeepStoreApart --
 *
 *	Runs before main. Marks the whole pages of the store's section as
 *	read at random, which also makes them a memory area of their own.
 *	The system maps the pages of a file around each page a program
 *	touches, whole multi-page blocks of its cache at a time, within one
 *	area: without the split, touching the constants just before the
 *	store would map a part of the store as well. Its contents are read
 *	through the file instead (Et_ImageRead), so they stay unmapped.
 *
 *----------------------------------------------------------------------
 */

__attribute__((constructor)) static void KeepStoreApart()
{
    std::string_view store = Et_StoreSection();
    auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    auto start = reinterpret_cast<uintptr_t>(store.data());
    uintptr_t stop = (start + store.size()) & ~(page - 1);
    start = (start + page - 1) & ~(page - 1);
    if (stop > start) {
        madvise(reinterpret_cast<void *>(start), stop - start, MADV_RANDOM);
    }
}
