/*
 * winres_fuzz.cpp --
 *
 *	Fuzz target of the Windows resource code (winres/), which reads
 *	files the user hands the wrapping tool (-icon, -versioninfo, a -w
 *	stub). The first input byte chooses the reader; the rest is its
 *	input. Each accepted input must satisfy a property checked without
 *	the code under test:
 *	  0 an ICO file: every image read lies in the input as its directory
 *	    says, and an ICO written anew from the images reads back the same;
 *	  1 a resource section (after its virtual address, four bytes): the
 *	    tree read, laid out anew, reads back the same list of resources;
 *	  2 a PE image: a rewrite with a new icon, version and manifest gives
 *	    an image whose resources hold exactly those, whose checksum field
 *	    is its checksum, and which carries no certificate table;
 *	  3 version text: each key read is a canonical key that maps to
 *	    itself, and a version number reads as four numbers that print
 *	    back to the same halves.
 *	Refusals (winres::Error) are fine; any other exception, a crash or a
 *	broken property is a finding.
 */

#include "winres/winres.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "winres property violated: %s\n", what);
        std::abort();
    }
}

uint16_t Get16(std::string_view s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at])
                                 | static_cast<uint8_t>(s[at + 1]) << 8);
}

uint32_t Get32(std::string_view s, size_t at)
{
    return Get16(s, at) | static_cast<uint32_t>(Get16(s, at + 2)) << 16;
}

void Put16(std::string &s, uint16_t v)
{
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}

void Put32(std::string &s, uint32_t v)
{
    Put16(s, static_cast<uint16_t>(v & 0xffff));
    Put16(s, static_cast<uint16_t>(v >> 16));
}

bool SameImages(const std::vector<winres::IconImage> &a,
                const std::vector<winres::IconImage> &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].width != b[i].width || a[i].height != b[i].height
            || a[i].colors != b[i].colors || a[i].planes != b[i].planes
            || a[i].bitCount != b[i].bitCount || a[i].data != b[i].data) {
            return false;
        }
    }
    return true;
}

/* An ICO file holding the images, laid out as the format describes. */
std::string WriteIco(const std::vector<winres::IconImage> &images)
{
    std::string out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, static_cast<uint16_t>(images.size()));
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (const auto &image : images) {
        out += static_cast<char>(image.width);
        out += static_cast<char>(image.height);
        out += static_cast<char>(image.colors);
        out += static_cast<char>(image.reserved);
        Put16(out, image.planes);
        Put16(out, image.bitCount);
        Put32(out, static_cast<uint32_t>(image.data.size()));
        Put32(out, offset);
        offset += static_cast<uint32_t>(image.data.size());
    }
    for (const auto &image : images) {
        out += image.data;
    }
    return out;
}

void FuzzIco(std::string_view input)
{
    std::vector<winres::IconImage> images;
    try {
        images = winres::ParseIco(input);
    } catch (const winres::Error &) {
        return;
    }
    Check(!images.empty(), "an ICO read without images");
    Check(input.size() >= 6 + 16 * images.size(),
          "images beyond the directory");
    for (size_t i = 0; i < images.size(); i++) {
        size_t entry = 6 + 16 * i;
        uint32_t size = Get32(input, entry + 8);
        uint32_t offset = Get32(input, entry + 12);
        Check(static_cast<uint64_t>(offset) + size <= input.size()
                  && images[i].data == input.substr(offset, size),
              "an image that is not where its directory entry says");
    }
    std::vector<winres::IconImage> again;
    try {
        again = winres::ParseIco(WriteIco(images));
    } catch (const winres::Error &) {
        Check(false, "an ICO written from accepted images is refused");
    }
    Check(SameImages(images, again),
          "an ICO written anew reads back otherwise");
}

bool SameResources(const std::vector<winres::Resource> &a,
                   const std::vector<winres::Resource> &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (!(a[i].type == b[i].type) || !(a[i].name == b[i].name)
            || a[i].language != b[i].language || a[i].data != b[i].data) {
            return false;
        }
    }
    return true;
}

/* Whether two resources have the same type, name and language. */
bool HasDuplicate(const std::vector<winres::Resource> &resources)
{
    for (size_t i = 0; i < resources.size(); i++) {
        for (size_t j = i + 1; j < resources.size(); j++) {
            const winres::Resource &a = resources[i], &b = resources[j];
            if (a.type == b.type && a.name == b.name
                && a.language == b.language) {
                return true;
            }
        }
    }
    return false;
}

/* Data entries that point into the section itself, at virtual address va. */
std::vector<winres::Resource> ParseSection(std::string_view rsrc, uint32_t va)
{
    return winres::ParseResources(
        rsrc, va, [rsrc, va](uint32_t rva, uint32_t size) -> std::string_view {
            if (rva < va || rva - va > rsrc.size()
                || size > rsrc.size() - (rva - va)) {
                throw winres::Error("data outside the section");
            }
            return rsrc.substr(rva - va, size);
        });
}

void FuzzResources(std::string_view input)
{
    if (input.size() < 4) {
        return;
    }
    uint32_t va = Get32(input, 0) & 0x7ffff000;
    input.remove_prefix(4);
    std::vector<winres::Resource> resources;
    try {
        resources = ParseSection(input, va);
    } catch (const winres::Error &) {
        return;
    }
    std::string laidOut;
    try {
        laidOut = winres::SerializeResources(resources, va);
    } catch (const winres::Error &) {
        /* A tree may list one type, name and language twice; it cannot be
         * laid out again (the tool then names the stub and the reason).
         * Any other refusal of what was read is a fault. */
        Check(HasDuplicate(resources),
              "resources that were read cannot be laid out");
        return;
    }
    std::vector<winres::Resource> again;
    try {
        again = ParseSection(laidOut, va);
    } catch (const winres::Error &) {
        Check(false, "a section laid out from accepted resources is refused");
    }
    /* The layout lists each directory in order, as the system's loader
     * searches it; a tree read in another order reads back sorted. */
    std::stable_sort(resources.begin(), resources.end(),
                     [](const winres::Resource &a, const winres::Resource &b) {
                         if (!(a.type == b.type)) {
                             return a.type < b.type;
                         }
                         if (!(a.name == b.name)) {
                             return a.name < b.name;
                         }
                         return a.language < b.language;
                     });
    Check(SameResources(resources, again),
          "a section laid out anew reads back otherwise");
}

const std::string &Data(const std::vector<winres::Resource> &resources,
                        uint16_t type, bool *found)
{
    static const std::string none;
    for (const auto &r : resources) {
        if (!r.type.named && r.type.id == type) {
            *found = true;
            return r.data;
        }
    }
    *found = false;
    return none;
}

void FuzzRewrite(std::string_view input)
{
    static const std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
        "manifestVersion=\"1.0\"/>\n";
    winres::IconImage image{16, 16, 0, 0, 1, 32, std::string(64, '\x11')};
    image.data[0] = 40; /* a BITMAPINFOHEADER's size */
    winres::Changes changes;
    changes.icon = std::vector<winres::IconImage>{image};
    changes.version = winres::VersionStrings{{"FileVersion", "1.2.3.4"},
                                             {"ProductVersion", "1.2"}};
    changes.manifest = manifest;

    std::string out;
    try {
        out = winres::RewriteResources(input, changes);
    } catch (const winres::Error &) {
        return;
    }
    std::vector<winres::Resource> resources;
    try {
        resources = winres::ReadResources(out);
    } catch (const winres::Error &) {
        Check(false, "a rewritten image has no readable resources");
    }
    bool found = false;
    Check(Data(resources, winres::RtManifest, &found) == manifest && found,
          "the manifest is not the one given");
    Check(Data(resources, winres::RtIcon, &found) == image.data && found,
          "the icon is not the one given");
    Data(resources, winres::RtVersion, &found);
    Check(found, "no version resource");
    size_t at = winres::ChecksumOffset(out);
    Check(Get32(out, at) == winres::PeChecksum(out, at),
          "the checksum field is not the image's checksum");
    io::MemorySource source(out);
    uint64_t end = winres::SignatureStart(source, out.size());
    Check(end == out.size(), "a certificate table is left in the rewrite");
}

void FuzzVersion(std::string_view input)
{
    size_t split = input.find('\n');
    std::string_view number = input.substr(0, split);
    try {
        uint64_t halves = winres::ParseVersionNumber(number, "fuzz");
        std::string text;
        for (int shift : {48, 32, 16, 0}) {
            text += std::to_string((halves >> shift) & 0xffff);
            text += shift ? "." : "";
        }
        Check(winres::ParseVersionNumber(text, "fuzz") == halves,
              "a version number prints back otherwise");
    } catch (const winres::Error &) {
    }
    if (split == std::string_view::npos) {
        return;
    }
    try {
        winres::VersionStrings strings = winres::ParseVersionFile(
            input.substr(split + 1));
        for (const auto &[key, value] : strings) {
            Check(winres::VersionKey(key) == key,
                  "a key read is not in its canonical spelling");
        }
        if (strings.count("FileVersion") && strings.count("ProductVersion")) {
            winres::BuildVersionInfo(strings);
        }
    } catch (const winres::Error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: FuzzIco(input); break;
    case 1: FuzzResources(input); break;
    case 2: FuzzRewrite(input); break;
    default: FuzzVersion(input); break;
    }
    return 0;
}
