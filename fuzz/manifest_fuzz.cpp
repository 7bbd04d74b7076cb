/*
 * manifest_fuzz.cpp --
 *
 *	Fuzz target of the manifest check (archive/manifest.h), which reads
 *	wrapped executables that the user did not write (--verify). The first
 *	input byte chooses:
 *	  even: the rest is a whole file, checked as --verify checks it; a
 *	        refusal (archive::Corrupted) is fine, a crash is not;
 *	  odd:  the rest describes a wrapped file (records of fuzzed kinds,
 *	        names, times and payloads, behind an executable's image),
 *	        which gets the tool's manifest and must then check intact;
 *	        then one byte after the image is changed, and the check must
 *	        notice: every byte behind the stub is covered.
 */

#include "archive/layout.h"
#include "archive/manifest.h"
#include "archive/walk.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using archive::Kind;

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "manifest property violated: %s\n", what);
        std::abort();
    }
}

/* An ELF64 header whose section header table ends the image at size bytes. */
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

/* The outcome of --verify's check: problems, or "corrupted". */
std::string Outcome(std::string_view file, bool *hasManifest)
{
    io::MemorySource source(file);
    try {
        archive::Verification v = archive::Verify(
            source, static_cast<int64_t>(file.size()));
        *hasManifest = v.hasManifest;
        std::string all;
        for (const std::string &p : v.problems) {
            all += p + "\n";
        }
        return all;
    } catch (const archive::Corrupted &) {
        *hasManifest = false;
        return "corrupted";
    }
}

/* A wrapped file with the tool's manifest, from the fuzzed description. */
std::string Wrapped(FuzzedDataProvider &in, size_t *stubSize)
{
    constexpr Kind kinds[] = {Kind::Scrambled, Kind::Plain, Kind::Binary,
                              Kind::WholePackage};
    std::string file = FakeElf(512);
    *stubSize = file.size();
    int count = in.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < count; i++) {
        Kind kind = kinds[in.ConsumeIntegralInRange<size_t>(0, 3)];
        std::string name = in.ConsumeRandomLengthString(40);
        if (name.empty() || name.find_first_of("\n\r") != std::string::npos) {
            name = "f" + std::to_string(i);
        }
        std::string payload = in.ConsumeRandomLengthString(200);
        int64_t time = in.ConsumeIntegralInRange<int64_t>(0, 999999999);
        file += payload;
        file += archive::EncodeTail(static_cast<int64_t>(payload.size()), time,
                                    name, kind);
    }
    std::string trailer = archive::EncodeTrailer("4.4");
    const std::string withoutManifest = file + trailer;
    io::MemorySource source(withoutManifest);
    auto size = static_cast<int64_t>(withoutManifest.size());
    archive::Walk walk = archive::WalkRecords(source, size);
    std::string manifest = archive::BuildManifest(source, walk, size);
    return file + manifest
           + archive::EncodeTail(static_cast<int64_t>(manifest.size()), 0,
                                 "manifest", Kind::Manifest)
           + trailer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    bool hasManifest = false;
    if (data[0] % 2 == 0) {
        Outcome(std::string_view(reinterpret_cast<const char *>(data) + 1,
                                 size - 1),
                &hasManifest);
        return 0;
    }
    FuzzedDataProvider in(data + 1, size - 1);
    size_t stubSize = 0;
    std::string file;
    try {
        file = Wrapped(in, &stubSize);
    } catch (const archive::Corrupted &) {
        return 0; /* a description the format cannot hold */
    }
    Check(Outcome(file, &hasManifest).empty() && hasManifest,
          "a file with the tool's manifest does not check intact");
    size_t at = in.ConsumeIntegralInRange<size_t>(stubSize, file.size() - 1);
    char byte = static_cast<char>(in.ConsumeIntegralInRange<int>(1, 255));
    file[at] = static_cast<char>(file[at] ^ byte);
    Check(!Outcome(file, &hasManifest).empty(),
          "a changed byte behind the stub goes unnoticed");
    return 0;
}
