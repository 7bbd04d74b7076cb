// Tests of the archive module: tails and trailers byte for byte against
// literal text, round trips through the walk, and the files the walk must
// refuse.

#include "archive/extractplan.h"
#include "archive/layout.h"
#include "archive/manifest.h"
#include "archive/sha256.h"
#include "archive/walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using archive::Kind;

// A stand-in for an executable: an ELF64 header whose section header table
// ends at `size` bytes, padded to that size.
std::string FakeElf(size_t size)
{
    std::string elf(size, '\0');
    std::memcpy(elf.data(),
                "\x7f"
                "ELF\x02",
                5);
    uint64_t shoff = size - size_t{2} * 64;
    std::memcpy(elf.data() + 40, &shoff, 8);
    uint16_t entry = 64, count = 2;
    std::memcpy(elf.data() + 58, &entry, 2);
    std::memcpy(elf.data() + 60, &count, 2);
    return elf;
}

struct Entry {
    Kind kind;
    std::string name;
    std::string payload;
    int64_t time;
};

// Writes entries as the wrapping tool does: the last listed first.
std::string Wrap(const std::string &stub, const std::vector<Entry> &entries)
{
    std::string out = stub;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        out += it->payload;
        out += archive::EncodeTail(static_cast<int64_t>(it->payload.size()),
                                   it->time, it->name, it->kind);
    }
    return out + archive::EncodeTrailer("4.4");
}

archive::Walk WalkOf(const std::string &file)
{
    io::MemorySource source(file);
    return archive::WalkRecords(source, static_cast<int64_t>(file.size()));
}

TEST(ArchiveLayout, TailsAndTrailersByteForByte)
{
    struct Case {
        int64_t size, time;
        const char *name;
        Kind kind;
        const char *expected;
    } cases[] = {
        {1234, 970000000, "lib/util.tcl", Kind::Plain,
         "        1234 970000000lib/util.tcl 12@-sign-@"},
        {0, 0, "a", Kind::Binary, "           0         0a  1@*sign*@"},
        {508, 1, "stowcask.tcl", Kind::Scrambled,
         "         508         1stowcask.tcl 12@+sign+@"},
        {999999999999, 9999999999, "p", Kind::WholePackage,
         "9999999999999999999999p  1@#sign#@"},
        {5, -5, "s", Kind::StublessPackage,
         "           5        -5s  1@%sign%@"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(archive::EncodeTail(c.size, c.time, c.name, c.kind),
                  c.expected)
            << c.name;
    }
    EXPECT_EQ(archive::EncodeTrailer("4.4"), "@->stowCask  4.4");
    EXPECT_EQ(archive::EncodeTrailer("12345"), "@->stowCask12345");
    EXPECT_EQ(archive::EncodeTrailer("123456"), "");
}

TEST(ArchiveLayout, ValuesThatDoNotFitAreRefused)
{
    struct Case {
        int64_t size, time;
        size_t nameLength;
        const char *why;
    } cases[] = {
        {-1, 0, 1, "size out of range"},
        {1000000000000, 0, 1, "size out of range"},
        {0, 10000000000, 1, "modification time out of range"},
        {0, -1000000000, 1, "modification time out of range"},
        {0, 0, 1000, "name longer than 999 bytes"},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(archive::EncodeTail(c.size, c.time,
                                      std::string(c.nameLength, 'n'),
                                      Kind::Plain, &why),
                  "");
        EXPECT_EQ(why, c.why);
    }
    EXPECT_EQ(
        archive::EncodeTail(0, 0, std::string(999, 'n'), Kind::Plain).size(),
        999u + 33u);
}

TEST(ArchiveWalk, RoundTrips)
{
    const std::string stub = FakeElf(4096);
    const std::vector<std::vector<Entry>> cases = {
        {{Kind::Plain, "main.tcl", "puts hi\n", 970000000}},
        {{Kind::Scrambled, "main.tcl", "x", 1},
         {Kind::Binary, "images/logo.gif", std::string("GIF\0\x01\xff", 6), 2},
         {Kind::WholePackage, "data.bin", std::string(3000, 'd'), 3},
         {Kind::Plain, "empty.tcl", "", 4},
         {Kind::StublessPackage, std::string(999, 'n'), "@->stowCask  4.4", 5}},
        {{Kind::Binary, "first-is-binary", "b", 0}},
    };
    for (const auto &entries : cases) {
        std::string file = Wrap(stub, entries);
        archive::Walk walk = WalkOf(file);
        ASSERT_EQ(walk.records.size(), entries.size());
        EXPECT_EQ(walk.attachmentLength,
                  static_cast<int64_t>(file.size() - stub.size()));
        for (size_t i = 0; i < entries.size(); i++) {
            const archive::Record &rec = walk.records[i];
            const Entry &e = entries[i];
            EXPECT_EQ(rec.counter, static_cast<int>(i) + 1);
            EXPECT_EQ(rec.kind, e.kind);
            EXPECT_EQ(rec.name, e.name);
            EXPECT_EQ(rec.time, e.time);
            EXPECT_EQ(file.substr(static_cast<size_t>(rec.pos),
                                  static_cast<size_t>(rec.size)),
                      e.payload);
        }
    }
}

TEST(ArchiveWalk, StubsAndFilesWithoutRecords)
{
    const std::string stub = FakeElf(512);
    // A wrapped executable serving as the stub of another.
    std::string inner = Wrap(stub, {{Kind::Plain, "inner.tcl", "inner", 1}});
    std::string outer = Wrap(inner, {{Kind::Plain, "outer.tcl", "outer", 2}});
    archive::Walk walk = WalkOf(outer);
    ASSERT_EQ(walk.records.size(), 1u);
    EXPECT_EQ(walk.attachmentLength,
              static_cast<int64_t>(outer.size() - inner.size()));

    EXPECT_EQ(WalkOf(stub).attachmentLength, 0);
    EXPECT_EQ(WalkOf("short").attachmentLength, 0);
    EXPECT_EQ(WalkOf("not an executable @->stowCask  4.4").attachmentLength,
              16);
    // Names are read back without white space at their ends.
    walk = WalkOf(Wrap(stub, {{Kind::Plain, "  a b \t", "x", 0}}));
    EXPECT_EQ(walk.records.at(0).name, "a b");
}

TEST(ArchiveWalk, RecordsUpToTheLoadableSize)
{
    // A record of exactly the engine's largest loadable size loads; one
    // byte more is refused, unless it is a package file, which is never
    // loaded whole.
    struct Case {
        Kind kind;
        int64_t loadable;
        bool accepted;
    } cases[] = {
        {Kind::Plain, 5, true},        {Kind::Plain, 4, false},
        {Kind::Binary, 4, false},      {Kind::Scrambled, 4, false},
        {Kind::WholePackage, 4, true}, {Kind::StublessPackage, 4, true},
    };
    for (const Case &c : cases) {
        std::string f = Wrap(FakeElf(512), {{Kind::Plain, "main.tcl", "m", 1},
                                            {c.kind, "five", "12345", 2}});
        io::MemorySource source(f);
        auto walk = [&] {
            return archive::WalkRecords(source, static_cast<int64_t>(f.size()),
                                        c.loadable);
        };
        if (c.accepted) {
            EXPECT_EQ(walk().records.size(), 2u) << c.loadable;
        } else {
            try {
                walk();
                ADD_FAILURE() << "accepted at " << c.loadable;
            } catch (const archive::Corrupted &e) {
                EXPECT_NE(e.detail.find("record 2 is too large to load"),
                          std::string::npos)
                    << e.detail;
            }
        }
    }
}

TEST(ArchiveWalk, CorruptedFilesAreRefused)
{
    const std::string stub = FakeElf(512);
    const std::string good = Wrap(stub,
                                  {{Kind::Plain, "main.tcl", "puts hi\n", 7},
                                   {Kind::Binary, "lib.bin", "bin", 8}});
    const size_t end = good.size();
    auto patch = [&](size_t fromEnd, const std::string &text) {
        std::string bad = good;
        bad.replace(end - fromEnd, text.size(), text);
        return bad;
    };
    struct Case {
        std::string file;
        const char *detail;
    } cases[] = {
        {patch(16 + 8 + 3 + 8 + 10 + 12, "   12x4     "), "size field"},
        {patch(16 + 8 + 3, " 9x"), "name length field"},
        {patch(16 + 8 + 3 + 8 + 10, "  --1     "), "time field"},
        {patch(16 + 8 + 3 + 8 + 10 + 12, "999999999999"),
         "is longer than the file"},
        {patch(16 + 8, "@-sign-X"),
         "signature of attachment record 1 is damaged"},
        {patch(16 + 8 + 3, "999"), "reaches before the start of the file"},
        // A minus sign is a time's alone: a negative size would step the
        // walk forwards.
        {patch(16 + 8 + 3 + 8 + 10 + 12, "          -3"), "size field"},
        {good.substr(0, 500) + good.substr(end - 16 - 8 - 33 - 3 - 8 - 33 - 7),
         "reach into the executable"},
    };
    for (const Case &c : cases) {
        try {
            WalkOf(c.file);
            ADD_FAILURE() << "accepted: " << c.detail;
        } catch (const archive::Corrupted &e) {
            EXPECT_NE(e.detail.find(c.detail), std::string::npos) << e.detail;
        }
    }
}

TEST(ArchiveWalk, CutOrDamagedExecutablesAreNoPlainRuntimes)
{
    const std::string stub = FakeElf(512);
    const std::string good = Wrap(stub,
                                  {{Kind::Plain, "main.tcl", "puts hi\n", 7}});
    auto check = [](const std::string &file) {
        io::MemorySource source(file);
        archive::CheckUnwrapped(source, static_cast<int64_t>(file.size()));
    };
    EXPECT_NO_THROW(check(stub));
    EXPECT_NO_THROW(check("a file that is no executable at all"));
    for (size_t cut :
         {size_t{1}, size_t{8}, size_t{16}, size_t{17},
          good.size() - stub.size() - 1, good.size() - stub.size() + 10}) {
        EXPECT_THROW(check(good.substr(0, good.size() - cut)),
                     archive::Corrupted)
            << cut;
    }
}

TEST(ArchiveWalk, ImageEndOfPortableExecutables)
{
    // An MZ header pointing at a PE header with one section whose data
    // ends at 0x600, and a COFF symbol table of two symbols behind it with
    // a 10-byte string table.
    std::string pe(0x800, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        std::memcpy(pe.data() + at, &v, 4);
    };
    auto put16 = [&](size_t at, uint16_t v) {
        std::memcpy(pe.data() + at, &v, 2);
    };
    pe[0] = 'M';
    pe[1] = 'Z';
    put32(60, 0x80);
    std::memcpy(pe.data() + 0x80, "PE\0\0", 4);
    put16(0x80 + 6, 1);      // sections
    put32(0x80 + 12, 0x600); // symbol table
    put32(0x80 + 16, 2);     // symbols
    put16(0x80 + 20, 0xf0);  // optional header size
    size_t section = 0x80 + 24 + 0xf0;
    put32(section + 16, 0x400); // raw size
    put32(section + 20, 0x200); // raw pointer
    put32(0x600 + 2 * 18, 10);  // string table length
    io::MemorySource source(pe);
    EXPECT_EQ(archive::ImageEnd(source, static_cast<int64_t>(pe.size())),
              0x600 + 36 + 10);
    put32(0x80 + 12, 0);
    EXPECT_EQ(archive::ImageEnd(source, static_cast<int64_t>(pe.size())),
              0x600);
}

// Appends the manifest record to a file the way the tool does: digests of
// what is there, then the manifest record, then the trailer. 'edit', when
// given, changes the manifest's lines first, and the manifest's own digest
// is made anew, as a forger would.
std::string WithManifest(const std::string &wrapped,
                         void (*edit)(std::string &) = nullptr)
{
    std::string body = wrapped.substr(0, wrapped.size() - 16);
    io::MemorySource source(wrapped);
    archive::Walk walk = archive::WalkRecords(
        source, static_cast<int64_t>(wrapped.size()));
    std::string manifest = archive::BuildManifest(
        source, walk, static_cast<int64_t>(wrapped.size()));
    if (edit != nullptr) {
        manifest.erase(manifest.rfind("end "));
        edit(manifest);
        manifest += "end " + archive::Sha256::Hex(manifest) + "\n";
    }
    return body + manifest
           + archive::EncodeTail(static_cast<int64_t>(manifest.size()), 0,
                                 "manifest", Kind::Manifest)
           + archive::EncodeTrailer("4.4");
}

TEST(ArchiveManifest, VerifyNamesWhatDiffers)
{
    const std::string stub = FakeElf(512);
    // Names run to the end of their line, spaces and all.
    const std::string wrapped = Wrap(
        stub, {{Kind::Plain, "main.tcl", "puts hi\n", 7},
               {Kind::Binary, "a.bin", "AAAA", 8},
               {Kind::Binary, "my  images/b b.bin", "BBBB", 9}});
    const std::string good = WithManifest(wrapped);
    // The walk skips the manifest: the main script is still record 1.
    archive::Walk walk = WalkOf(good);
    ASSERT_EQ(walk.records.size(), 3u);
    EXPECT_EQ(walk.records[0].name, "main.tcl");
    EXPECT_TRUE(walk.hasManifest);

    auto verify = [](const std::string &file) {
        io::MemorySource source(file);
        return archive::Verify(source, static_cast<int64_t>(file.size()))
            .problems;
    };
    size_t aAt = good.find("AAAA");
    size_t bAt = good.find("BBBB");
    std::string flipped = good;
    flipped[aAt + 1] = 'X';
    std::string stubFlipped = good;
    stubFlipped[100] = 'S';
    std::string manifestFlipped = good;
    manifestFlipped[good.find("record 1")] = 'R';
    // The record of b.bin (payload and its tail) taken out whole.
    std::string removed = good.substr(0, bAt) + good.substr(aAt);
    struct Case {
        std::string file;
        std::vector<std::string> problems;
    } cases[] = {
        {good, {}},
        {flipped, {"attachment record 2 (a.bin) differs"}},
        {stubFlipped, {"the executable in front of the records differs"}},
        {manifestFlipped, {"the manifest is damaged"}},
        {removed, {"attachment record 3 (my  images/b b.bin) is missing"}},
        // Lines that the manifest's own digest vouches for but that do not
        // read: a number that is not one, a missing field, a word that is
        // no line kind.
        {WithManifest(wrapped,
                      [](std::string &m) {
                          m.replace(m.find("record 2 "), 9, "record 2x ");
                      }),
         {"the manifest is damaged"}},
        {WithManifest(wrapped,
                      [](std::string &m) {
                          size_t at = m.find("stub ");
                          m.erase(m.find(' ', at + 5), 65);
                      }),
         {"the manifest is damaged"}},
        {WithManifest(wrapped, [](std::string &m) { m += "extra 1 2 3\n"; }),
         {"the manifest is damaged"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(verify(c.file), c.problems);
    }
}

// The parts of a file with a manifest that the manifest cannot digest as a
// record: its own tail and the trailer. Each change is reported; a manifest
// written before it digested the trailer (no trailer line) still checks,
// and then catches a trailer that is not in the tool's form.
TEST(ArchiveManifest, OwnTailAndTrailer)
{
    const std::string wrapped = Wrap(
        FakeElf(512), {{Kind::Plain, "main.tcl", "puts hi\n", 7}});
    const std::string good = WithManifest(wrapped);
    const std::string older = WithManifest(
        wrapped, [](std::string &m) { m.erase(m.find("trailer ")); });
    auto verify = [](const std::string &file) {
        io::MemorySource source(file);
        return archive::Verify(source, static_cast<int64_t>(file.size()))
            .problems;
    };
    // One byte of a file changed: the last occurrence of what at offset
    // from it.
    auto changed = [](std::string file, std::string_view what, size_t offset,
                      char byte) {
        size_t at = file.rfind(what);
        EXPECT_NE(at, std::string::npos) << what;
        file[at + offset] = byte;
        return file;
    };
    const std::string tailProblem = "the manifest record's tail is not the "
                                    "one the tool writes (name \"manifest\", "
                                    "time 0)";
    // The manifest's time field: "         0" right before its name.
    size_t timeAt = good.rfind("manifest  8@&sign&@") - 2;
    std::string timeChanged = good;
    timeChanged[timeAt] = '0';
    std::string timeValue = good;
    timeValue[timeAt + 1] = '1';
    struct Case {
        const char *what;
        std::string file;
        std::vector<std::string> problems;
    } cases[] = {
        {"intact", good, {}},
        {"older manifest, intact", older, {}},
        {"revision", changed(good, "  4.4", 4, '5'), {"the trailer differs"}},
        {"revision blank",
         changed(good, "  4.4", 0, '0'),
         {"the trailer differs"}},
        {"older manifest, revision out of form",
         changed(older, "  4.4", 3, ' '),
         {"the trailer differs"}},
        {"manifest name",
         changed(good, "manifest  8@&sign&@", 0, 'M'),
         {tailProblem}},
        {"manifest name length",
         changed(good, "  8@&sign&@", 1, '0'),
         {tailProblem}},
        {"manifest time, same value", timeChanged, {tailProblem}},
        {"manifest time", timeValue, {tailProblem}},
        {"two trailer lines",
         WithManifest(
             wrapped,
             [](std::string &m) { m += m.substr(m.find("trailer ")); }),
         {"the manifest is damaged"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(verify(c.file), c.problems) << c.what;
    }
}

// A PE32+ stand-in: one section whose data ends the image at 0x600, a
// checksum field and a security directory entry for signing to change.
std::string FakePe()
{
    std::string pe(0x600, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        std::memcpy(pe.data() + at, &v, 4);
    };
    auto put16 = [&](size_t at, uint16_t v) {
        std::memcpy(pe.data() + at, &v, 2);
    };
    pe[0] = 'M';
    pe[1] = 'Z';
    put32(60, 0x80);
    std::memcpy(pe.data() + 0x80, "PE\0\0", 4);
    put16(0x80 + 6, 1);            // sections
    put16(0x80 + 20, 0xf0);        // optional header size
    put16(0x80 + 24, 0x20b);       // PE32+
    put32(0x80 + 24 + 108, 16);    // data directories
    put32(0x80 + 24 + 64, 0x1234); // checksum
    size_t section = 0x80 + 24 + 0xf0;
    put32(section + 16, 0x400); // raw size
    put32(section + 20, 0x200); // raw pointer
    return pe;
}

// The manifest as the tool wrote it before the stub's digest left out what
// signing changes: version 1, every byte of the stub digested.
std::string FirstManifestStub;
void AsVersion1(std::string &m)
{
    m.replace(m.find("manifest 2"), 10, "manifest 1");
    size_t at = m.find("stub ");
    at = m.find(' ', at + 5) + 1;
    m.replace(at, 64, FirstManifestStub);
}

TEST(ArchiveManifest, SigningChangesNoStubDigest)
{
    const std::string wrapped = Wrap(
        FakePe(), {{Kind::Plain, "main.tcl", "puts hi\n", 7}});
    const std::string good = WithManifest(wrapped);
    FirstManifestStub = archive::Sha256::Hex(
        std::string_view(wrapped).substr(0, 0x600));
    const std::string old = WithManifest(wrapped, AsVersion1);
    ASSERT_NE(good.find("stowCask manifest 2\n"), std::string::npos);
    // What signing the output changes in the stub: the checksum field and
    // the security directory entry (directory 4).
    auto signing = [](std::string file) {
        file[0x80 + 24 + 64] = '\x77';
        file[0x80 + 24 + 112 + 8 * 4] = '\x10';
        file[0x80 + 24 + 112 + 8 * 4 + 4] = '\x20';
        return file;
    };
    auto otherByte = [](std::string file) {
        file[0x80 + 24 + 60] = '\x01'; // the size of the headers
        return file;
    };
    auto verify = [](const std::string &file) {
        io::MemorySource source(file);
        return archive::Verify(source, static_cast<int64_t>(file.size()))
            .problems;
    };
    const std::vector<std::string> differs{
        "the executable in front of the records differs"};
    struct Case {
        const char *what;
        std::string file;
        std::vector<std::string> problems;
    } cases[] = {
        {"version 2, as written", good, {}},
        {"version 2, signed", signing(good), {}},
        {"version 2, another header byte", otherByte(good), differs},
        {"version 1, as written", old, {}},
        {"version 1, signed", signing(old), differs},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(verify(c.file), c.problems) << c.what;
    }
}

TEST(ArchiveManifest, OnlyAsTheLastRecord)
{
    const std::string stub = FakeElf(512);
    std::string early = Wrap(stub, {{Kind::Plain, "main.tcl", "x", 1},
                                    {Kind::Manifest, "m", "", 0}});
    EXPECT_THROW(WalkOf(early), archive::Corrupted);
    // Two manifest records at the end: the second is not the last record.
    std::string twice = Wrap(stub, {{Kind::Manifest, "manifest", "", 0},
                                    {Kind::Manifest, "manifest", "", 0},
                                    {Kind::Plain, "main.tcl", "x", 1}});
    EXPECT_THROW(WalkOf(twice), archive::Corrupted);
}

} // namespace

namespace {

// Counts the reads that reach the file.
class CountingSource : public io::ByteSource {
public:
    explicit CountingSource(const std::string &bytes) : inner_(bytes) {}
    bool Read(int64_t pos, char *dst, int64_t n) override
    {
        reads++;
        return inner_.Read(pos, dst, n);
    }
    int reads = 0;

private:
    io::MemorySource inner_;
};

TEST(ArchiveWindowedSource, ReadsWhatTheFileHoldsInEveryOrder)
{
    std::string file(10000, '\0');
    for (size_t i = 0; i < file.size(); i++) {
        file[i] = static_cast<char>(i * 7 + i / 251);
    }
    struct Case {
        const char *what;
        std::vector<std::pair<int64_t, int64_t>> reads; // {pos, n}
        bool ok;
    } cases[] = {
        {"forward", {{0, 10}, {10, 90}, {100, 500}, {600, 1000}}, true},
        {"backward", {{9990, 10}, {9000, 990}, {8000, 1000}, {0, 8000}}, true},
        {"straddling the window's end", {{1000, 10}, {1020, 100}}, true},
        {"the whole file", {{0, 10000}}, true},
        {"empty reads, at the end too", {{0, 0}, {10000, 0}}, true},
        {"past the end", {{9990, 11}}, false},
        {"before the start", {{-1, 2}}, false},
        {"at a negative length", {{10, -1}}, false},
    };
    for (const Case &c : cases) {
        CountingSource counting(file);
        io::WindowedSource windowed(counting, 10000, 1024);
        bool ok = true;
        for (auto [pos, n] : c.reads) {
            std::string got(static_cast<size_t>(std::max<int64_t>(n, 0)), '?');
            if (!windowed.Read(pos, got.data(), n)) {
                ok = false;
                break;
            }
            EXPECT_EQ(got, file.substr(static_cast<size_t>(pos),
                                       static_cast<size_t>(n)))
                << c.what << " at " << pos;
        }
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

TEST(ArchiveWindowedSource, SmallRecordsCostOneReadPerWindow)
{
    const std::string stub = FakeElf(512);
    std::vector<Entry> entries;
    for (int i = 0; i < 500; i++) {
        std::string number = std::to_string(i);
        entries.push_back(
            {Kind::Plain, std::string("f").append(number).append(".tcl"),
             std::string("proc p {} {return ").append(number).append("}"), 1});
    }
    std::string file = Wrap(stub, entries);
    auto size = static_cast<int64_t>(file.size());

    CountingSource direct(file);
    archive::Walk expected = archive::WalkRecords(direct, size);
    CountingSource counting(file);
    io::WindowedSource windowed(counting, size, 4096);
    archive::Walk walk = archive::WalkRecords(windowed, size);
    ASSERT_EQ(walk.records.size(), expected.records.size());
    for (size_t i = 0; i < walk.records.size(); i++) {
        EXPECT_EQ(walk.records[i].name, expected.records[i].name);
        EXPECT_EQ(walk.records[i].pos, expected.records[i].pos);
    }
    EXPECT_EQ(archive::BuildManifest(windowed, walk, size),
              archive::BuildManifest(direct, expected, size));
    // The walk backwards and the digests forwards each read the file in
    // windows, with a few reads to spare.
    EXPECT_LE(counting.reads, 2 * (size / 4096 + 1) + 8);
}

// The wrap marker is found once, inside the image only, its state byte
// read; pieces of the search overlap, so a magic across their border is
// found too. Each row: the image size, where the magic is put (several
// places: several copies), the offset of the state byte expected (-1:
// none).
TEST(ArchiveWalk, FindMarker)
{
    const std::string magic = "0123456789abcdef";
    constexpr int64_t Mega = int64_t{1} << 20;
    struct Row {
        const char *what;
        int64_t size;
        std::vector<int64_t> at;
        int64_t expected;
    } rows[] = {
        {"once", 4096, {1000}, 1016},
        {"absent", 4096, {}, -1},
        {"twice", 4096, {1000, 2000}, -1},
        {"across the pieces' border", 3 * Mega, {Mega - 5}, Mega + 11},
        {"state byte behind the image", 4096, {4096 - 16}, -1},
        {"behind the image", 4096, {5000}, -1},
        {"one inside, one behind the image", 4096, {1000, 5000}, 1016},
    };
    for (const Row &row : rows) {
        std::string file = FakeElf(static_cast<size_t>(row.size));
        file.resize(static_cast<size_t>(row.size + 2048), 'x');
        for (int64_t at : row.at) {
            file.replace(static_cast<size_t>(at), magic.size(), magic);
            if (at + 16 < static_cast<int64_t>(file.size())) {
                file[static_cast<size_t>(at + 16)] = '\1';
            }
        }
        io::MemorySource source(file);
        archive::MarkerPlace place = archive::FindMarker(
            source, static_cast<int64_t>(file.size()), magic);
        EXPECT_EQ(place.offset, row.expected) << row.what;
        if (row.expected >= 0) {
            EXPECT_EQ(place.state, 1) << row.what;
        }
    }
}

} // namespace

namespace {

using archive::Host;

TEST(ArchiveExtractPlan, StoredNamesMapInside)
{
    // Each name, the host's rules, the components it maps to (joined with
    // "/") and whether it was noted as landing outside.
    struct Case {
        const char *name;
        Host host;
        const char *parts;
        bool outside;
    } cases[] = {
        {"lib/a.tcl", Host::Unix, "lib/a.tcl", false},
        {"./lib//a.tcl", Host::Unix, "lib/a.tcl", false},
        {"/etc/passwd", Host::Unix, "_root/etc/passwd", true},
        {"\\evil\\x", Host::Windows, "_root/evil/x", true},
        {"a\\b", Host::Unix, "a\\b", false},
        {"../x", Host::Unix, "__/x", true},
        {"a/../../x", Host::Unix, "a/__/__/x", true},
        {"C:/x", Host::Unix, "_C/x", true},
        {"C:", Host::Unix, "_C", true},
        {"c:x", Host::Windows, "_c/x", true},
        {"~", Host::Unix, "_~", true},
        {"~user/x", Host::Unix, "_~user/x", true},
        {"a~/x", Host::Unix, "a~/x", false},
        {"ab:c", Host::Unix, "ab:c", false},
        {"ab:c", Host::Windows, "ab_c", true},
        {"dir./x", Host::Windows, "dir._/x", true},
        {"dir /x", Host::Windows, "dir _/x", true},
        {"dir /x", Host::Unix, "dir /x", false},
        {"con.txt", Host::Windows, "_con.txt", true},
        {"COM1", Host::Windows, "_COM1", true},
        {"com10", Host::Windows, "com10", false},
        {"con.txt", Host::Unix, "con.txt", false},
    };
    for (const Case &c : cases) {
        archive::MappedName mapped = archive::MapStoredName(c.name, c.host);
        EXPECT_EQ(archive::PathKey(mapped.parts, Host::Unix), c.parts)
            << c.name;
        EXPECT_EQ(!mapped.outside.empty(), c.outside)
            << c.name << ": " << mapped.outside;
    }
}

TEST(ArchiveExtractPlan, NamesThatMeetAreRefused)
{
    // Inputs in walk order, and the start of the error (empty: planned).
    struct Case {
        std::vector<archive::PlanInput> inputs;
        const char *error;
    } cases[] = {
        {{{"a.tcl", false}, {"a.tcl", false}}, ""},
        {{{"p/x", true}, {"p/x", true}}, ""},
        {{{"p/x", true}, {"p/x", false}}, "The stored names \"p/x\" and"},
        {{{"a/b", false}, {"a", false}}, "The stored name \"a\" is a file"},
        {{{"a/b/c", false}, {"a/b", false}},
         "The stored name \"a/b\" is a file"},
        {{{"A.tcl", false}, {"a.tcl", false}}, ""},
        {{{"", false}}, "The stored name \"\" names no file"},
    };
    for (const Case &c : cases) {
        archive::Plan plan = archive::PlanExtraction(c.inputs, false, "out",
                                                     Host::Unix);
        EXPECT_EQ(plan.error.substr(0, std::strlen(c.error)), c.error)
            << c.inputs[0].name << ": " << plan.error;
        EXPECT_EQ(plan.items.empty(), *c.error != '\0') << c.inputs[0].name;
    }
    // Windows compares paths with letter case ignored.
    archive::Plan plan = archive::PlanExtraction(
        {{"A.tcl", false}, {"a.tcl", false}}, false, "out", Host::Windows);
    EXPECT_NE(plan.error.find("both come to out/a.tcl"), std::string::npos)
        << plan.error;
}

} // namespace
