// Tests of reading the compiled-in files through the executable file: the
// bytes are those compiled in, each read is the reader's own copy, and the
// pages of the store's section stay out of memory whatever is read.

#include "store/image.h"
#include "store/store.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

TEST(StoreImage, CompiledInFilesReadAsCompiled)
{
    ASSERT_GT(Et_CompiledFileCount, 0);
    for (int n = 0; n < Et_CompiledFileCount; n++) {
        const BuiltinFile *f = &Et_CompiledFiles[n];
        BuiltinBytes bytes = Et_BuiltinRead(f);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(f->size)) << f->name;
        EXPECT_EQ(bytes.data()[bytes.size()], '\0') << f->name;
#ifdef __linux__
        // Read from the file: a copy, not the image's bytes.
        EXPECT_TRUE(bytes.owned()) << f->name;
        EXPECT_NE(bytes.data(), f->data) << f->name;
#endif
        EXPECT_EQ(std::memcmp(bytes.data(), f->data, bytes.size()), 0)
            << f->name;
    }
}

TEST(StoreImage, OnlyTheImageIsReadFromTheFile)
{
    // Memory that is not the program's file gives no bytes: the heap, the
    // stack, and a range that runs past the end of the image.
    std::vector<char> heap(64, 'h');
    char stack[64] = {};
    char out[64];
    EXPECT_FALSE(Et_ImageRead(heap.data(), heap.size(), out));
    EXPECT_FALSE(Et_ImageRead(stack, sizeof stack, out));
    EXPECT_FALSE(Et_ImageRead(nullptr, 1, out));
    std::string_view store = Et_StoreSection();
    if (!store.empty()) {
        EXPECT_FALSE(Et_ImageRead(store.data(), SIZE_MAX / 2, out));
    }

    // A file added at run time is shown where it is, not copied.
    static const char added[] = "set x 1";
    Et_BuiltinAdd("image_test/added.tcl", added, sizeof added - 1);
    const BuiltinFile *f = Et_BuiltinLookup("image_test/added.tcl");
    ASSERT_NE(f, nullptr);
    BuiltinBytes bytes = Et_BuiltinRead(f);
    EXPECT_FALSE(bytes.owned());
    EXPECT_EQ(bytes.data(), added);
}

#ifdef __linux__
// Counts the pages of a range that are mapped into the process.
size_t PresentPages(std::string_view range)
{
    auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    auto first = reinterpret_cast<uintptr_t>(range.data()) / page;
    auto last = (reinterpret_cast<uintptr_t>(range.data()) + range.size() - 1)
                / page;
    std::FILE *map = std::fopen("/proc/self/pagemap", "rb");
    if (map == nullptr) {
        ADD_FAILURE() << "cannot read /proc/self/pagemap";
        return 0;
    }
    std::vector<uint64_t> entries(last - first + 1);
    EXPECT_EQ(fseeko(map, static_cast<off_t>(first * 8), SEEK_SET), 0);
    EXPECT_EQ(std::fread(entries.data(), 8, entries.size(), map),
              entries.size());
    std::fclose(map);
    size_t present = 0;
    for (uint64_t e : entries) {
        present += (e >> 63) & 1;
    }
    return present;
}

TEST(StoreImage, ReadingLeavesTheStoreUnmapped)
{
    std::string_view store = Et_StoreSection();
    ASSERT_FALSE(store.empty());
    // Other tests of this process may have looked at the image's bytes:
    // start from no mapped page of the store.
    auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    auto start = reinterpret_cast<uintptr_t>(store.data()) & ~(page - 1);
    auto end = reinterpret_cast<uintptr_t>(store.data()) + store.size();
    ASSERT_EQ(
        madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED),
        0);

    // Every way a script reads a file: source, a channel, a copy; a
    // packed file too (its stream is read through the file as well).
    Tcl_Interp *interp = Tcl_CreateInterp();
    Et_InstallStore(interp);
    Et_BuiltinCreateCommands(interp);
    const char *script = R"tcl(
        set dir [set lib $tcl_library]
        source $lib/tclIndex
        set f [open $lib/init.tcl]
        set text [read $f]
        close $f
        file copy -force $lib/auto.tcl $env(TMPDIR_TEST)/auto.tcl
        set f [open $lib/encoding/cp1252.enc]
        read $f
        close $f
        string length $text
    )tcl";
    Tcl_SetVar(interp, "tcl_library", Et_LibraryDir, TCL_GLOBAL_ONLY);
    std::string dir = ::testing::TempDir();
    Tcl_SetVar2(interp, "env", "TMPDIR_TEST", dir.c_str(), TCL_GLOBAL_ONLY);
    ASSERT_EQ(tclengine::Eval(interp, script), TCL_OK)
        << Tcl_GetStringResult(interp);
    int length = 0;
    EXPECT_EQ(Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &length),
              TCL_OK);
    EXPECT_GT(length, 1000);
    Tcl_DeleteInterp(interp);
    std::remove((dir + "/auto.tcl").c_str());

    // Only the page the section shares with what comes before may be in.
    std::string_view whole(
        reinterpret_cast<const char *>(start + page),
        static_cast<size_t>((end & ~(page - 1)) - (start + page)));
    EXPECT_EQ(PresentPages(whole), 0u);
}
#endif

} // namespace
