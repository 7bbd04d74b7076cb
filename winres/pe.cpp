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
#include "common/bytes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <optional>

namespace winres {

namespace {

constexpr uint32_t DirSecurity = 4;
/* Bytes of one data directory entry: address and size. */
constexpr size_t DirEntrySize = 8;
constexpr uint32_t DirResource = 2;
constexpr uint32_t DirDebug = 6;
constexpr uint32_t ScnInitializedData = 0x00000040;
constexpr uint32_t ScnDiscardable = 0x02000000;

/* The stub is copied through a buffer of this size. */
constexpr uint64_t CopyChunk = 65536;

uint64_t AlignUp(uint64_t n, uint64_t a) { return (n + a - 1) / a * a; }

struct Section {
    size_t header; /* offset of the section header */
    std::string name;
    uint32_t virtualSize, va, rawSize, rawAt, flags;

    uint64_t VirtualEnd() const
    {
        return static_cast<uint64_t>(va) + std::max(virtualSize, rawSize);
    }
};

/* Reads exactly n bytes at pos; Error when the file ends first. */
std::string ReadExactly(const ReadAt &read, uint64_t pos, uint64_t n)
{
    std::string bytes(n, '\0');
    if (n != 0 && !read(pos, bytes.data(), n)) {
        throw Error("it is cut short");
    }
    return bytes;
}

/*
 * The headers of a PE image, parsed and checked against the file, which
 * is read through read: only the headers and, when asked, the resources.
 */
struct Image {
    const ReadAt &read;
    uint64_t fileSize;
    std::string head;      /* the bytes up to the end of the section table */
    size_t fileHeader = 0; /* the file header, after "PE\0\0" */
    size_t optional = 0;
    bool pe32plus = false;
    uint32_t sectionAlignment = 0, fileAlignment = 0;
    size_t dirs = 0; /* offset of the data directories */
    uint32_t dirCount = 0;
    std::vector<Section> sections;

    Image(const ReadAt &reader, uint64_t size) : read(reader), fileSize(size)
    {
        head = ReadExactly(read, 0, std::min<uint64_t>(size, 4096));
        std::string_view pe = head;
        if (pe.size() < 64 || pe[0] != 'M' || pe[1] != 'Z') {
            throw Error("not a Windows executable (no MZ header)");
        }
        size_t peAt = U32(pe, 60);
        if (peAt + 24 > pe.size()
            || pe.substr(peAt, 4) != std::string_view("PE\0\0", 4)) {
            throw Error("not a Windows executable (no PE header)");
        }
        fileHeader = peAt + 4;
        optional = fileHeader + 20;
        size_t optionalSize = U16(pe, fileHeader + 16);
        size_t count = U16(pe, fileHeader + 2);
        size_t tableEnd = optional + optionalSize + 40 * count;
        if (tableEnd > fileSize) {
            throw Error("its section table is cut short");
        }
        if (tableEnd > head.size()) {
            head = ReadExactly(read, 0, tableEnd);
            pe = head;
        }
        head.resize(tableEnd);
        pe = head;
        if (optionalSize < 2) {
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
        size_t at = optional + optionalSize;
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
            if (s.rawSize != 0
                && static_cast<uint64_t>(s.rawAt) + s.rawSize > fileSize) {
                throw Error("its section " + s.name
                            + " lies beyond the end of the file");
            }
            if (s.rawSize != 0 && s.rawAt < tableEnd) {
                throw Error("its section " + s.name + " overlaps the headers");
            }
            sections.push_back(s);
        }
    }

    /*
     * Where the image's own bytes end: the end of the last section's
     * data, or of the COFF symbol table and the string table behind it.
     * Whatever a file holds beyond that was appended to the image.
     */
    uint64_t DataEnd() const
    {
        uint64_t end = head.size();
        for (const Section &s : sections) {
            if (s.rawSize != 0) {
                end = std::max<uint64_t>(end, static_cast<uint64_t>(s.rawAt)
                                                  + s.rawSize);
            }
        }
        uint64_t symbols = U32(head, fileHeader + 8);
        if (symbols != 0) {
            uint64_t strings = symbols
                               + 18 * uint64_t{U32(head, fileHeader + 12)};
            char length[4];
            if (strings + 4 <= fileSize && read(strings, length, 4)) {
                end = std::max<uint64_t>(
                    end, strings + U32(std::string_view(length, 4), 0));
            }
        }
        return end;
    }

    /*
     * Where the bytes in front of a certificate table at certAt end:
     * signing pads the file with up to 7 zero bytes to a multiple of 8
     * before it appends the table, so those zeros belong to the
     * signature; but never the image's own bytes, whose last byte may
     * be a zero too (the string table ends with one).
     */
    uint64_t SignedContentEnd(uint64_t certAt) const
    {
        uint64_t floor = std::min(DataEnd(), certAt);
        uint64_t end = certAt;
        char pad[7];
        uint64_t n = std::min<uint64_t>(7, certAt - floor);
        if (n != 0 && read(certAt - n, pad, n)) {
            while (end > certAt - n && pad[end - 1 - (certAt - n)] == 0) {
                end--;
            }
        }
        return end;
    }

    uint32_t DirRva(uint32_t i) const
    {
        return i < dirCount ? U32(head, dirs + DirEntrySize * i) : 0;
    }
    uint32_t DirSize(uint32_t i) const
    {
        return i < dirCount ? U32(head, dirs + DirEntrySize * i + 4) : 0;
    }

    /* The section whose stored bytes hold rva to rva + size, or null. */
    const Section *Holding(uint32_t rva, uint32_t size) const
    {
        for (const Section &s : sections) {
            if (rva >= s.va
                && static_cast<uint64_t>(rva) + size
                       <= static_cast<uint64_t>(s.va) + s.rawSize) {
                return &s;
            }
        }
        return nullptr;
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
                    throw Error("its resource tree does not start its section "
                                + s.name);
                }
                return s;
            }
        }
        throw Error("its resource directory lies outside its sections");
    }

    std::vector<Resource> Resources() const
    {
        const Section &s = ResourceSection();
        std::string rsrc = ReadExactly(
            read, s.rawAt,
            std::min(s.rawSize, std::max(s.virtualSize, DirSize(DirResource))));
        std::vector<std::string> outside;
        return ParseResources(
            rsrc, s.va, [&](uint32_t rva, uint32_t size) -> std::string_view {
                if (rva >= s.va
                    && static_cast<uint64_t>(rva) + size
                           <= s.va + rsrc.size()) {
                    return std::string_view(rsrc).substr(rva - s.va, size);
                }
                const Section *holder = Holding(rva, size);
                if (holder == nullptr) {
                    throw Error(
                        "resource data lies outside the sections of the file");
                }
                outside.push_back(ReadExactly(
                    read, holder->rawAt + (rva - holder->va), size));
                return outside.back();
            });
    }
};

/* A file read from memory. */
ReadAt MemoryReader(std::string_view bytes)
{
    return [bytes](uint64_t pos, char *dst, size_t n) {
        if (pos > bytes.size() || n > bytes.size() - pos) {
            return false;
        }
        std::memcpy(dst, bytes.data() + pos, n);
        return true;
    };
}

/*
 * The 16-bit ones' complement sum of a file written piece by piece, for
 * its checksum; pieces may start at odd offsets.
 */
class ChecksumSum {
public:
    void Add(const char *data, size_t n)
    {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
        size_t i = 0;
        if (length_ % 2 == 1 && n > 0) {
            sum_ += static_cast<uint64_t>(p[0]) << 8;
            i = 1;
        }
        /*
         * Carries may be folded in at the end: the sum comes out the same.
         * Eight bytes at a time, as four little-endian words.
         */
        static_assert(std::endian::native == std::endian::little);
        for (; i + 8 <= n; i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            sum_ += (word & 0xffff) + (word >> 16 & 0xffff)
                    + (word >> 32 & 0xffff) + (word >> 48);
        }
        for (; i + 2 <= n; i += 2) {
            sum_ += p[i] | p[i + 1] << 8;
        }
        if (i < n) {
            sum_ += p[i];
        }
        length_ += n;
    }

    uint32_t Checksum() const
    {
        uint64_t sum = sum_;
        while (sum >> 16) {
            sum = (sum & 0xffff) + (sum >> 16);
        }
        return static_cast<uint32_t>(sum + length_);
    }

private:
    uint64_t sum_ = 0;
    uint64_t length_ = 0;
};

/* Replaces the main icon group (the first in directory order). */
void ReplaceIcon(std::vector<Resource> &resources,
                 const std::vector<IconImage> &images)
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
        for (size_t i = 0;
             6 + 14 * (i + 1) <= g.data.size() && i < U16(g.data, 4); i++) {
            ids.push_back(U16(g.data, 6 + 14 * i + 12));
        }
        return ids;
    };
    std::vector<uint16_t> dropped, kept;
    for (const Resource &r : resources) {
        if (r.type == ResourceId::Number(RtGroupIcon)) {
            auto ids = iconsOf(r);
            (r.name == groupName ? dropped : kept)
                .insert((r.name == groupName ? dropped : kept).end(),
                        ids.begin(), ids.end());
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
        resources.push_back({ResourceId::Number(RtIcon), ResourceId::Number(id),
                             language, 0, image.data});
    }
    resources.push_back(
        {ResourceId::Number(RtGroupIcon), groupName, language, 0, directory});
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
    resources.push_back({ResourceId::Number(type), ResourceId::Number(id),
                         language, 0, std::move(data)});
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
    ChecksumSum sum;
    size_t field = std::min(checksumOffset, file.size());
    size_t fieldEnd = std::min(checksumOffset + 4, file.size());
    sum.Add(file.data(), field);
    constexpr char zeros[8] = {};
    sum.Add(zeros, fieldEnd - field);
    sum.Add(file.data() + fieldEnd, file.size() - fieldEnd);
    return sum.Checksum();
}

size_t ChecksumOffset(std::string_view pe)
{
    ReadAt read = MemoryReader(pe);
    return Image(read, pe.size()).optional + 64;
}

std::vector<Resource> ReadResources(std::string_view pe)
{
    ReadAt read = MemoryReader(pe);
    return Image(read, pe.size()).Resources();
}

namespace {

/* The asked-for changes, made to the list of resources. */
void ApplyChanges(std::vector<Resource> &resources, const Changes &changes)
{
    if (changes.icon) {
        ReplaceIcon(resources, *changes.icon);
    }
    if (changes.version) {
        ReplaceById(resources, RtVersion, 1, BuildVersionInfo(*changes.version),
                    true);
    }
    if (changes.manifest) {
        ReplaceById(resources, RtManifest, 1, *changes.manifest, false);
    }
}

/*
 * How the resource section's new size moves what lies behind it: in the
 * file (raw offsets from oldRawEnd on) and in memory (virtual addresses
 * from oldVirtualEnd on).
 */
struct Shift {
    uint64_t oldRawEnd;
    uint64_t oldVirtualEnd;
    int64_t fileDelta = 0;
    int64_t vaDelta = 0;

    uint32_t Va(uint32_t va) const
    {
        return va >= oldVirtualEnd ? static_cast<uint32_t>(va + vaDelta) : va;
    }
    uint32_t Raw(uint32_t at) const
    {
        return at >= oldRawEnd ? static_cast<uint32_t>(at + fileDelta) : at;
    }
};

/*
 * Checks that what lies behind the resource section can move, and finds
 * where the image's content ends (before a certificate table).
 *
 * Results:
 *	The end of the content to copy; Error naming a layout that cannot be
 *	rewritten.
 */
uint64_t CheckMovable(const Image &image, const Section &rsrc,
                      const Shift &shift, uint64_t size)
{
    uint64_t oldRawEnd = shift.oldRawEnd;
    uint64_t oldVirtualEnd = shift.oldVirtualEnd;
    for (const Section &s : image.sections) {
        if (s.header == rsrc.header) {
            continue;
        }
        bool behind = s.va > rsrc.va;
        if (behind && !(s.flags & ScnDiscardable)) {
            throw Error(
                "section " + s.name
                + " follows the resource section and "
                  "cannot be moved; the resource section must come last "
                  "(or be followed only by base relocations and debug "
                  "information)");
        }
        if (s.rawSize != 0
            && (behind ? s.rawAt < oldRawEnd
                       : s.rawAt + s.rawSize > rsrc.rawAt)) {
            throw Error(
                "the sections are not stored in the file in address order");
        }
        if (behind && s.va < oldVirtualEnd) {
            throw Error("section " + s.name + " overlaps the resource section");
        }
    }
    uint64_t fileEnd = size;
    uint32_t certAt = image.DirRva(DirSecurity),
             certSize = image.DirSize(DirSecurity);
    if (certSize != 0) {
        if (static_cast<uint64_t>(certAt) + certSize != size
            || certAt < oldRawEnd) {
            throw Error("its certificate table does not end the file");
        }
        fileEnd = image.SignedContentEnd(certAt);
    }
    return fileEnd;
}

/*
 * The headers of the new file: the resource section's new sizes, the
 * sections, data directories and symbol table behind it moved, the
 * certificate table dropped, the image's size anew and the checksum zero
 * (written last).
 */
std::string RewriteHeaders(const Image &image, const Section &rsrc,
                           const Shift &shift, uint64_t treeSize,
                           uint64_t newRaw)
{
    std::string head = image.head;
    SetU32(head, rsrc.header + 8, static_cast<uint32_t>(treeSize));
    SetU32(head, rsrc.header + 16, static_cast<uint32_t>(newRaw));
    uint64_t imageEnd = 0;
    for (const Section &s : image.sections) {
        bool isRsrc = s.header == rsrc.header;
        uint32_t va = isRsrc ? s.va : shift.Va(s.va);
        if (!isRsrc) {
            SetU32(head, s.header + 12, va);
            if (s.rawSize != 0) {
                SetU32(head, s.header + 20, shift.Raw(s.rawAt));
            }
        }
        imageEnd = std::max<uint64_t>(
            imageEnd,
            static_cast<uint64_t>(va)
                + std::max<uint64_t>(isRsrc ? treeSize : s.virtualSize,
                                     isRsrc ? newRaw : s.rawSize));
    }
    for (uint32_t i = 0; i < image.dirCount; i++) {
        size_t at = image.dirs + DirEntrySize * i;
        if (i == DirResource) {
            SetU32(head, at + 4, static_cast<uint32_t>(treeSize));
        } else if (i == DirSecurity) {
            SetU32(head, at, 0);
            SetU32(head, at + 4, 0);
        } else if (U32(head, at) != 0) {
            SetU32(head, at, shift.Va(U32(head, at)));
        }
    }
    uint32_t symbols = U32(head, image.fileHeader + 8);
    if (symbols != 0) {
        SetU32(head, image.fileHeader + 8, shift.Raw(symbols));
    }
    if (rsrc.flags & ScnInitializedData) {
        SetU32(head, image.optional + 8,
               static_cast<uint32_t>(U32(head, image.optional + 8)
                                     + shift.fileDelta));
    }
    SetU32(head, image.optional + 56,
           static_cast<uint32_t>(AlignUp(imageEnd, image.sectionAlignment)));
    SetU32(head, image.optional + 64, 0);
    return head;
}

/*
 * Debug directory entries hold a virtual address and a file offset:
 * changed bytes of the stub, by their offset in the stub.
 */
std::map<uint64_t, uint32_t> DebugPatches(const ReadAt &read,
                                          const Image &image,
                                          const Shift &shift)
{
    std::map<uint64_t, uint32_t> patches;
    if (uint32_t debugSize = image.DirSize(DirDebug)) {
        uint32_t debugRva = image.DirRva(DirDebug);
        if (const Section *s = image.Holding(debugRva, debugSize)) {
            uint64_t at = s->rawAt + (debugRva - s->va);
            std::string entries = ReadExactly(read, at, debugSize);
            for (uint32_t k = 0; k + 28 <= debugSize; k += 28) {
                if (uint32_t va = U32(entries, k + 20)) {
                    patches[at + k + 20] = shift.Va(va);
                }
                if (uint32_t raw = U32(entries, k + 24)) {
                    patches[at + k + 24] = shift.Raw(raw);
                }
            }
        }
    }
    return patches;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * RewriteResources --
 *
 *	Writes the new file: the headers, changed to fit; the bytes up to the
 *	resource section; the section laid out anew; the bytes behind it,
 *	moved by the change of the section's size. The sections behind the
 *	resource section must be discardable (base relocations, debug
 *	information): nothing that runs refers to them, so they can move; the
 *	data directories, debug directory entries and the symbol table that
 *	point into them move along. Other layouts are refused before anything
 *	is written. The stub is read through read and copied in pieces, so a
 *	large stub is never held in memory; the checksum is summed on the way
 *	and written last, through writeAt.
 *
 * Results:
 *	None; Error naming what prevents the rewrite.
 *
 *----------------------------------------------------------------------
 */

void RewriteResources(const ReadAt &read, uint64_t size, const Changes &changes,
                      const Sink &sink)
{
    Image image(read, size);
    const Section rsrc = image.ResourceSection();
    std::vector<Resource> resources = image.Resources();
    ApplyChanges(resources, changes);

    /* What lies behind the resource section must be movable. */
    Shift shift{static_cast<uint64_t>(rsrc.rawAt) + rsrc.rawSize,
                AlignUp(rsrc.VirtualEnd(), image.sectionAlignment)};
    uint64_t fileEnd = CheckMovable(image, rsrc, shift, size);

    std::string tree = SerializeResources(std::move(resources), rsrc.va);
    uint64_t newRaw = AlignUp(tree.size(), image.fileAlignment);
    shift.fileDelta = static_cast<int64_t>(newRaw) - rsrc.rawSize;
    shift.vaDelta = static_cast<int64_t>(AlignUp(rsrc.va + tree.size(),
                                                 image.sectionAlignment))
                    - static_cast<int64_t>(shift.oldVirtualEnd);
    if (rsrc.va + AlignUp(tree.size(), image.sectionAlignment) > 0xffffffffu) {
        throw Error("the resources are too large");
    }
    uint64_t treeSize = tree.size();
    tree.append(newRaw - tree.size(), '\0');

    std::string head = RewriteHeaders(image, rsrc, shift, treeSize, newRaw);
    std::map<uint64_t, uint32_t> patches = DebugPatches(read, image, shift);

    /* Out: the pieces, the stub's in chunks through one buffer. */
    ChecksumSum sum;
    auto emit = [&](const char *data, size_t n) {
        sum.Add(data, n);
        sink.write(data, n);
    };
    std::string buffer(std::min<uint64_t>(CopyChunk, size), '\0');
    auto copy = [&](uint64_t from, uint64_t to) {
        while (from < to) {
            size_t n = static_cast<size_t>(
                std::min<uint64_t>(to - from, buffer.size()));
            if (!read(from, buffer.data(), n)) {
                throw Error("it could not be read");
            }
            for (auto it = patches.lower_bound(from >= 3 ? from - 3 : 0);
                 it != patches.end() && it->first < from + n; ++it) {
                for (int b = 0; b < 4; b++) {
                    uint64_t at = it->first + b;
                    if (at >= from && at < from + n) {
                        buffer[at - from] = static_cast<char>(it->second
                                                              >> (8 * b));
                    }
                }
            }
            emit(buffer.data(), n);
            from += n;
        }
    };
    emit(head.data(), head.size());
    copy(head.size(), rsrc.rawAt);
    emit(tree.data(), tree.size());
    copy(shift.oldRawEnd, fileEnd);
    std::string checksum;
    PutU32(checksum, sum.Checksum());
    sink.writeAt(image.optional + 64, checksum.data(), 4);
}

std::string RewriteResources(std::string_view pe, const Changes &changes)
{
    std::string out;
    out.reserve(pe.size() + 65536);
    RewriteResources(
        MemoryReader(pe), pe.size(), changes,
        Sink{
            [&out](const char *data, size_t n) { out.append(data, n); },
            [&out](uint64_t at, const char *data, size_t n) {
                out.replace(at, n, data, n);
            },
        });
    return out;
}

/*
 *----------------------------------------------------------------------
 *
 * CopyUnsigned --
 *
 *	Writes a signed PE image as it was before it was signed: without
 *	its certificate table and the zero bytes that pad the file in front
 *	of it, with the security directory entry cleared and the checksum
 *	summed anew (written last, through writeAt). The file is read
 *	through read and copied in pieces.
 *
 * Results:
 *	True when the file was written; false, with nothing written, when
 *	the file is no PE image or carries no certificate table. Error when
 *	its security directory names a table that does not end the file.
 *
 *----------------------------------------------------------------------
 */

bool CopyUnsigned(const ReadAt &read, uint64_t size, const Sink &sink)
{
    std::optional<Image> parsed;
    try {
        parsed.emplace(read, size);
    } catch (const Error &) {
        return false;
    }
    const Image &image = *parsed;
    uint64_t certAt = image.DirRva(DirSecurity),
             certSize = image.DirSize(DirSecurity);
    if (certSize == 0) {
        return false;
    }
    if (certAt + certSize != size || certAt < image.head.size()) {
        throw Error("its certificate table does not end the file");
    }
    uint64_t end = image.SignedContentEnd(certAt);
    std::string head = image.head;
    SetU32(head, image.dirs + DirEntrySize * DirSecurity, 0);
    SetU32(head, image.dirs + DirEntrySize * DirSecurity + 4, 0);
    SetU32(head, image.optional + 64, 0);

    ChecksumSum sum;
    sum.Add(head.data(), head.size());
    sink.write(head.data(), head.size());
    std::string buffer(std::min<uint64_t>(CopyChunk, size), '\0');
    for (uint64_t from = head.size(); from < end;) {
        size_t n = static_cast<size_t>(
            std::min<uint64_t>(end - from, buffer.size()));
        if (!read(from, buffer.data(), n)) {
            throw Error("it could not be read");
        }
        sum.Add(buffer.data(), n);
        sink.write(buffer.data(), n);
        from += n;
    }
    std::string checksum;
    PutU32(checksum, sum.Checksum());
    sink.writeAt(image.optional + 64, checksum.data(), 4);
    return true;
}

std::optional<std::string> CopyUnsigned(std::string_view pe)
{
    std::string out;
    bool copied = CopyUnsigned(
        MemoryReader(pe), pe.size(),
        Sink{
            [&out](const char *data, size_t n) { out.append(data, n); },
            [&out](uint64_t at, const char *data, size_t n) {
                out.replace(at, n, data, n);
            },
        });
    return copied ? std::optional<std::string>(out) : std::nullopt;
}

/*
 *----------------------------------------------------------------------
 *
 * AttachmentsEnd --
 *
 *	Reads as little as locates the security directory: the DOS header,
 *	the PE signature, the file header, the optional header's magic and
 *	data directory count, and directory 4, whose address is a file
 *	offset. Only a signed file has its section table read too, so that
 *	the padding dropped in front of the table stops at the image's end.
 *
 *----------------------------------------------------------------------
 */

uint64_t AttachmentsEnd(const ReadAt &read, uint64_t fileSize)
{
    char head[64];
    if (fileSize < 64 || !read(0, head, 64) || head[0] != 'M'
        || head[1] != 'Z') {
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
        || dirs + DirEntrySize * (DirSecurity + 1) > optionalSize) {
        return fileSize;
    }
    char entry[8];
    if (!read(peAt + 24 + dirs + DirEntrySize * DirSecurity, entry, 8)) {
        return fileSize;
    }
    uint64_t at = U32(std::string_view(entry, 8), 0);
    uint64_t size = U32(std::string_view(entry, 8), 4);
    if (size < 8 || at + size != fileSize || at % 8 != 0
        || at < peAt + 24 + optionalSize) {
        return fileSize;
    }
    /*
     * The padding in front of the table, but not the image's own bytes:
     * a signed runtime without attachments ends where its image does.
     */
    try {
        return Image(read, fileSize).SignedContentEnd(at);
    } catch (const Error &) {
        return at;
    }
}

} // namespace winres
