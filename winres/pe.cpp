/*
 * pe.cpp --
 *
 *	PE images: the headers that locate sections and data directories,
 *	the rewrite of the resource section, the checksum, and the end of the
 *	data appended to a signed executable.
 *
 *	Layout read here: the DOS header's offset of the PE signature (at
 *	60); "PE\0\0"; the 20-byte file header (machine, section count, time,
 *	symbol table offset and count, optional header size, flags); the
 *	optional header (magic 0x10b for PE32, 0x20b for PE32+), whose
 *	alignments, image size, checksum and data directories are at offsets
 *	that depend on the magic; then the 40-byte section headers.
 */

#include "winres/winres.h"
#include "winres/bytes.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace winres {

namespace {

constexpr uint32_t DirSecurity = 4;
constexpr uint32_t DirResource = 2;
constexpr uint32_t DirDebug = 6;
constexpr uint32_t ScnInitializedData = 0x00000040;
constexpr uint32_t ScnDiscardable = 0x02000000;

uint64_t AlignUp(uint64_t n, uint64_t a)
{
    return (n + a - 1) / a * a;
}

struct Section {
    size_t header;          /* offset of the section header */
    std::string name;
    uint32_t virtualSize, va, rawSize, rawAt, flags;

    uint64_t VirtualEnd() const { return static_cast<uint64_t>(va) + std::max(virtualSize, rawSize); }
};

/* The headers of a PE image, parsed and checked against the file. */
struct Image {
    std::string_view file;
    size_t fileHeader = 0;      /* the file header, after "PE\0\0" */
    size_t optional = 0;
    bool pe32plus = false;
    uint32_t sectionAlignment = 0, fileAlignment = 0;
    size_t dirs = 0;            /* offset of the data directories */
    uint32_t dirCount = 0;
    std::vector<Section> sections;

    explicit Image(std::string_view pe) : file(pe)
    {
        if (pe.size() < 64 || pe[0] != 'M' || pe[1] != 'Z') {
            throw Error("not a Windows executable (no MZ header)");
        }
        size_t peAt = U32(pe, 60);
        if (peAt + 24 > pe.size() || pe.substr(peAt, 4) != std::string_view("PE\0\0", 4)) {
            throw Error("not a Windows executable (no PE header)");
        }
        fileHeader = peAt + 4;
        optional = fileHeader + 20;
        size_t optionalSize = U16(pe, fileHeader + 16);
        if (optional + optionalSize > pe.size() || optionalSize < 2) {
            throw Error("its PE optional header is cut short");
        }
        uint16_t magic = U16(pe, optional);
        if (magic != 0x10b && magic != 0x20b) {
            throw Error("its PE optional header has an unknown format");
        }
        pe32plus = magic == 0x20b;
        dirs = optional + (pe32plus ? 112 : 96);
        if (dirs > optional + optionalSize) {
            throw Error("its PE optional header is cut short");
        }
        dirCount = U32(pe, dirs - 4);
        if (dirs + 8 * static_cast<uint64_t>(dirCount) > optional + optionalSize
                || dirCount <= DirResource) {
            throw Error("its PE data directories are cut short");
        }
        sectionAlignment = U32(pe, optional + 32);
        fileAlignment = U32(pe, optional + 36);
        if (fileAlignment == 0 || sectionAlignment == 0
                || (fileAlignment & (fileAlignment - 1)) != 0
                || (sectionAlignment & (sectionAlignment - 1)) != 0) {
            throw Error("its PE alignments are not powers of two");
        }
        size_t count = U16(pe, fileHeader + 2);
        size_t at = optional + optionalSize;
        if (at + 40 * count > pe.size()) {
            throw Error("its section table is cut short");
        }
        for (size_t i = 0; i < count; i++, at += 40) {
            Section s;
            s.header = at;
            s.name = std::string(pe.substr(at, 8).data(),
                                 strnlen(pe.substr(at, 8).data(), 8));
            s.virtualSize = U32(pe, at + 8);
            s.va = U32(pe, at + 12);
            s.rawSize = U32(pe, at + 16);
            s.rawAt = U32(pe, at + 20);
            s.flags = U32(pe, at + 36);
            if (s.rawSize != 0 && static_cast<uint64_t>(s.rawAt) + s.rawSize > pe.size()) {
                throw Error("its section " + s.name + " lies beyond the end of the file");
            }
            sections.push_back(s);
        }
    }

    uint32_t DirRva(uint32_t i) const { return i < dirCount ? U32(file, dirs + 8 * i) : 0; }
    uint32_t DirSize(uint32_t i) const { return i < dirCount ? U32(file, dirs + 8 * i + 4) : 0; }

    /* The file bytes at a virtual address; Error outside the sections. */
    std::string_view AtRva(uint32_t rva, uint32_t size) const
    {
        for (const Section &s : sections) {
            uint32_t span = std::min(std::max(s.virtualSize, s.rawSize), s.rawSize);
            if (rva >= s.va && static_cast<uint64_t>(rva) + size <= static_cast<uint64_t>(s.va) + span) {
                return file.substr(s.rawAt + (rva - s.va), size);
            }
        }
        throw Error("resource data lies outside the sections of the file");
    }

    /* The section that holds the resource tree; Error when there is none. */
    const Section &ResourceSection() const
    {
        uint32_t rva = DirRva(DirResource);
        if (rva == 0 || DirSize(DirResource) == 0) {
            throw Error("it has no resource section");
        }
        for (const Section &s : sections) {
            if (rva >= s.va && rva < s.VirtualEnd()) {
                if (rva != s.va) {
                    throw Error("its resource tree does not start its section " + s.name);
                }
                return s;
            }
        }
        throw Error("its resource directory lies outside its sections");
    }

    std::vector<Resource> Resources() const
    {
        const Section &s = ResourceSection();
        std::string_view rsrc = file.substr(s.rawAt, std::min(s.rawSize,
                std::max(s.virtualSize, DirSize(DirResource))));
        return ParseResources(rsrc, s.va, [this](uint32_t rva, uint32_t size) {
            return AtRva(rva, size);
        });
    }
};

/* Replaces the main icon group (the first in directory order). */
void ReplaceIcon(std::vector<Resource> &resources, const std::vector<IconImage> &images)
{
    if (images.size() > 0xffff) {
        throw Error("the icon has too many images");
    }
    const Resource *group = nullptr;
    for (const Resource &r : resources) {
        if (r.type == ResourceId::Number(RtGroupIcon)
                && (group == nullptr || r.name < group->name)) {
            group = &r;
        }
    }
    ResourceId groupName = group ? group->name : ResourceId::Number(1);
    uint16_t language = group ? group->language : DefaultLanguage;

    /* The icons the old group used, unless another group uses them too. */
    auto iconsOf = [](const Resource &g) {
        std::vector<uint16_t> ids;
        for (size_t i = 0; 6 + 14 * (i + 1) <= g.data.size() && i < U16(g.data, 4); i++) {
            ids.push_back(U16(g.data, 6 + 14 * i + 12));
        }
        return ids;
    };
    std::vector<uint16_t> dropped, kept;
    for (const Resource &r : resources) {
        if (r.type == ResourceId::Number(RtGroupIcon)) {
            auto ids = iconsOf(r);
            (r.name == groupName ? dropped : kept).insert(
                    (r.name == groupName ? dropped : kept).end(), ids.begin(), ids.end());
        }
    }
    std::erase_if(resources, [&](const Resource &r) {
        if (r.type == ResourceId::Number(RtGroupIcon)) {
            return r.name == groupName;
        }
        return r.type == ResourceId::Number(RtIcon) && !r.name.named
               && std::count(dropped.begin(), dropped.end(), r.name.id)
               && !std::count(kept.begin(), kept.end(), r.name.id);
    });

    std::vector<uint16_t> used;
    for (const Resource &r : resources) {
        if (r.type == ResourceId::Number(RtIcon) && !r.name.named) {
            used.push_back(r.name.id);
        }
    }
    std::string directory;
    PutU16(directory, 0);
    PutU16(directory, 1);
    PutU16(directory, static_cast<uint16_t>(images.size()));
    uint32_t next = 1;
    for (const IconImage &image : images) {
        while (std::count(used.begin(), used.end(), next)) {
            next++;
        }
        if (next > 0xffff) {
            throw Error("no free icon identifiers are left");
        }
        uint16_t id = static_cast<uint16_t>(next++);
        directory += static_cast<char>(image.width);
        directory += static_cast<char>(image.height);
        directory += static_cast<char>(image.colors);
        directory += static_cast<char>(image.reserved);
        PutU16(directory, image.planes);
        PutU16(directory, image.bitCount);
        PutU32(directory, static_cast<uint32_t>(image.data.size()));
        PutU16(directory, id);
        resources.push_back({ResourceId::Number(RtIcon), ResourceId::Number(id), language, 0,
                             image.data});
    }
    resources.push_back({ResourceId::Number(RtGroupIcon), groupName, language, 0, directory});
}

/* Replaces every resource of a type and id by one of the given data. */
void ReplaceById(std::vector<Resource> &resources, uint16_t type, uint16_t id,
                 std::string data, bool anyName)
{
    uint16_t language = DefaultLanguage;
    bool found = false;
    std::erase_if(resources, [&](const Resource &r) {
        bool match = r.type == ResourceId::Number(type)
                     && (anyName || r.name == ResourceId::Number(id));
        if (match && !found) {
            language = r.language;
            found = true;
        }
        return match;
    });
    resources.push_back({ResourceId::Number(type), ResourceId::Number(id), language, 0,
                         std::move(data)});
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PeChecksum --
 *
 *	The checksum of the PE format: the file taken as 16-bit little-endian
 *	words (an odd last byte as a word of its own), the checksum field as
 *	zero, summed with the carries folded back in, plus the file length.
 *
 *----------------------------------------------------------------------
 */

uint32_t PeChecksum(std::string_view file, size_t checksumOffset)
{
    uint64_t sum = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(file.data());
    size_t n = file.size();
    /*
     * Carries may be folded in at the end: the sum comes out the same. Eight
     * bytes at a time, as four little-endian words (hosts are little-endian).
     */
    static_assert(std::endian::native == std::endian::little);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (checksumOffset + 4 > i && checksumOffset < i + 8) {
            for (size_t k = 0; k < 8; k++) {
                if (i + k >= checksumOffset && i + k < checksumOffset + 4) {
                    reinterpret_cast<unsigned char *>(&word)[k] = 0;
                }
            }
        }
        sum += (word & 0xffff) + (word >> 16 & 0xffff) + (word >> 32 & 0xffff) + (word >> 48);
    }
    for (; i < n; i += 2) {
        uint32_t word = p[i] | (i + 1 < n ? p[i + 1] << 8 : 0);
        if (i >= checksumOffset && i < checksumOffset + 4) {
            word = 0;
        }
        sum += word;
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<uint32_t>(sum + n);
}

size_t ChecksumOffset(std::string_view pe)
{
    return Image(pe).optional + 64;
}

std::vector<Resource> ReadResources(std::string_view pe)
{
    return Image(pe).Resources();
}

/*
 *----------------------------------------------------------------------
 *
 * RewriteResources --
 *
 *	Builds the new file: the bytes in front of the resource section, the
 *	section laid out anew, and the bytes behind it, moved by the change
 *	of the section's size. The sections behind the resource section must
 *	be discardable (base relocations, debug information): nothing that
 *	runs refers to them, so they can move; the data directories, debug
 *	directory entries and the symbol table that point into them move
 *	along. Other layouts are refused.
 *
 * Results:
 *	The new file's bytes; Error naming what prevents the rewrite.
 *
 *----------------------------------------------------------------------
 */

std::string RewriteResources(std::string_view pe, const Changes &changes)
{
    Image image(pe);
    const Section rsrc = image.ResourceSection();
    std::vector<Resource> resources = image.Resources();

    if (changes.icon) {
        ReplaceIcon(resources, *changes.icon);
    }
    if (changes.version) {
        ReplaceById(resources, RtVersion, 1, BuildVersionInfo(*changes.version), true);
    }
    if (changes.manifest) {
        ReplaceById(resources, RtManifest, 1, *changes.manifest, false);
    }

    /* What lies behind the resource section must be movable. */
    uint64_t oldRawEnd = static_cast<uint64_t>(rsrc.rawAt) + rsrc.rawSize;
    uint64_t oldVirtualEnd = AlignUp(rsrc.VirtualEnd(), image.sectionAlignment);
    for (const Section &s : image.sections) {
        if (s.header == rsrc.header) {
            continue;
        }
        bool behind = s.va > rsrc.va;
        if (behind && !(s.flags & ScnDiscardable)) {
            throw Error("section " + s.name + " follows the resource section and "
                        "cannot be moved; the resource section must come last "
                        "(or be followed only by base relocations and debug information)");
        }
        if (s.rawSize != 0 && (behind ? s.rawAt < oldRawEnd : s.rawAt + s.rawSize > rsrc.rawAt)) {
            throw Error("the sections are not stored in the file in address order");
        }
        if (behind && s.va < oldVirtualEnd) {
            throw Error("section " + s.name + " overlaps the resource section");
        }
    }
    uint64_t fileEnd = pe.size();
    uint32_t certAt = image.DirRva(DirSecurity), certSize = image.DirSize(DirSecurity);
    if (certSize != 0) {
        if (static_cast<uint64_t>(certAt) + certSize != pe.size() || certAt < oldRawEnd) {
            throw Error("its certificate table does not end the file");
        }
        fileEnd = certAt;
    }

    std::string tree = SerializeResources(std::move(resources), rsrc.va);
    uint64_t newRaw = AlignUp(tree.size(), image.fileAlignment);
    int64_t fileDelta = static_cast<int64_t>(newRaw) - rsrc.rawSize;
    int64_t vaDelta = static_cast<int64_t>(AlignUp(rsrc.va + tree.size(), image.sectionAlignment))
                      - static_cast<int64_t>(oldVirtualEnd);
    if (rsrc.va + AlignUp(tree.size(), image.sectionAlignment) > 0xffffffffu) {
        throw Error("the resources are too large");
    }

    std::string out;
    out.reserve(pe.size() + tree.size());
    out.append(pe.substr(0, rsrc.rawAt));
    out += tree;
    out.append(newRaw - tree.size(), '\0');
    out.append(pe.substr(oldRawEnd, fileEnd - oldRawEnd));

    auto moveVa = [&](uint32_t va) {
        return va >= oldVirtualEnd ? static_cast<uint32_t>(va + vaDelta) : va;
    };
    auto moveRaw = [&](uint32_t at) {
        return at >= oldRawEnd ? static_cast<uint32_t>(at + fileDelta) : at;
    };

    SetU32(out, rsrc.header + 8, static_cast<uint32_t>(tree.size()));
    SetU32(out, rsrc.header + 16, static_cast<uint32_t>(newRaw));
    uint64_t imageEnd = 0;
    for (const Section &s : image.sections) {
        uint32_t va = s.header == rsrc.header ? s.va : moveVa(s.va);
        uint32_t virtualSize = s.header == rsrc.header ? tree.size() : s.virtualSize;
        if (s.header != rsrc.header) {
            SetU32(out, s.header + 12, va);
            if (s.rawSize != 0) {
                SetU32(out, s.header + 20, moveRaw(s.rawAt));
            }
        }
        imageEnd = std::max<uint64_t>(imageEnd, static_cast<uint64_t>(va)
                + std::max<uint64_t>(virtualSize, s.header == rsrc.header ? newRaw : s.rawSize));
    }
    for (uint32_t i = 0; i < image.dirCount; i++) {
        size_t at = image.dirs + 8 * i;
        if (i == DirResource) {
            SetU32(out, at + 4, static_cast<uint32_t>(tree.size()));
        } else if (i == DirSecurity) {
            SetU32(out, at, 0);
            SetU32(out, at + 4, 0);
        } else if (U32(out, at) != 0) {
            SetU32(out, at, moveVa(U32(out, at)));
        }
    }
    /* Debug directory entries hold a virtual address and a file offset. */
    if (uint32_t debugSize = image.DirSize(DirDebug)) {
        uint32_t debugRva = image.DirRva(DirDebug);
        for (const Section &s : image.sections) {
            if (debugRva >= s.va && debugRva + debugSize <= s.va + std::min(s.rawSize, std::max(s.virtualSize, s.rawSize))) {
                size_t at = moveRaw(s.rawAt) + (debugRva - s.va);
                for (uint32_t k = 0; k + 28 <= debugSize; k += 28) {
                    if (U32(out, at + k + 20) != 0) {
                        SetU32(out, at + k + 20, moveVa(U32(out, at + k + 20)));
                    }
                    if (U32(out, at + k + 24) != 0) {
                        SetU32(out, at + k + 24, moveRaw(U32(out, at + k + 24)));
                    }
                }
            }
        }
    }
    uint32_t symbols = U32(out, image.fileHeader + 8);
    if (symbols != 0) {
        SetU32(out, image.fileHeader + 8, moveRaw(symbols));
    }
    if (rsrc.flags & ScnInitializedData) {
        SetU32(out, image.optional + 8,
               static_cast<uint32_t>(U32(out, image.optional + 8) + fileDelta));
    }
    SetU32(out, image.optional + 56,
           static_cast<uint32_t>(AlignUp(imageEnd, image.sectionAlignment)));
    SetU32(out, image.optional + 64, PeChecksum(out, image.optional + 64));
    return out;
}

/*
 *----------------------------------------------------------------------
 *
 * AttachmentsEnd --
 *
 *	Reads as little as locates the security directory: the DOS header,
 *	the PE signature, the file header, the optional header's magic and
 *	data directory count, and directory 4, whose address is a file
 *	offset.
 *
 *----------------------------------------------------------------------
 */

uint64_t AttachmentsEnd(const ReadAt &read, uint64_t fileSize)
{
    char head[64];
    if (fileSize < 64 || !read(0, head, 64) || head[0] != 'M' || head[1] != 'Z') {
        return fileSize;
    }
    std::string_view dos(head, 64);
    uint64_t peAt = U32(dos, 60);
    char pe[24 + 112];
    if (peAt + sizeof pe > fileSize || !read(peAt, pe, sizeof pe)
            || std::memcmp(pe, "PE\0\0", 4) != 0) {
        return fileSize;
    }
    std::string_view header(pe, sizeof pe);
    uint16_t optionalSize = U16(header, 20);
    uint16_t magic = U16(header, 24);
    uint64_t dirs = magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0;
    if (dirs == 0 || U32(header, 24 + dirs - 4) <= DirSecurity
            || dirs + 8 * (DirSecurity + 1) > optionalSize) {
        return fileSize;
    }
    char entry[8];
    if (!read(peAt + 24 + dirs + 8 * DirSecurity, entry, 8)) {
        return fileSize;
    }
    uint64_t at = U32(std::string_view(entry, 8), 0);
    uint64_t size = U32(std::string_view(entry, 8), 4);
    if (size < 8 || at + size != fileSize || at % 8 != 0 || at < peAt + 24 + optionalSize) {
        return fileSize;
    }
    char pad[7];
    uint64_t end = at;
    if (at >= 7 && read(at - 7, pad, 7)) {
        for (int k = 6; k >= 0 && pad[k] == 0; k--) {
            end--;
        }
    }
    return end;
}

} // namespace winres
