/*
 * pe.cpp --
 *
 *	PE images: the headers that locate sections and data directories
 *	(read here for every reader of a PE image), the rewrite of the
 *	resource section, the checksum, and where the signature appended to
 *	an executable starts. The layout of the headers is described with
 *	PeHeaders in winres.h.
 */

#include "winres/winres.h"
#include "common/bytes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

namespace winres {

using bytes::PutU16;
using bytes::PutU32;
using bytes::SetU32;
using bytes::U16;
using bytes::U32;

namespace {

/* Bytes of one data directory entry: address and size. */
constexpr size_t DirEntrySize = 8;
constexpr uint32_t ScnInitializedData = 0x00000040;
constexpr uint32_t ScnDiscardable = 0x02000000;

/* The stub is copied through a buffer of this size. */
constexpr uint64_t CopyChunk = 65536;

/* The headers are looked for in the first bytes of the file. */
constexpr uint64_t HeadSearch = 4096;

uint64_t AlignUp(uint64_t n, uint64_t a) { return (n + a - 1) / a * a; }

using Section = PeSection;

/* Reads exactly n bytes at pos; Error when the file ends first. */
std::string ReadExactly(io::ByteSource &source, uint64_t pos, uint64_t n)
{
    std::string bytes(n, '\0');
    if (n != 0
        && !source.Read(static_cast<int64_t>(pos), bytes.data(),
                        static_cast<int64_t>(n))) {
        throw Error("it is cut short");
    }
    return bytes;
}

/* The headers of a file, or Error saying why it has none. */
PeHeaders HeadersOf(io::ByteSource &source, uint64_t fileSize)
{
    const char *why = nullptr;
    std::optional<PeHeaders> headers = ReadPeHeaders(source, fileSize, &why);
    if (!headers) {
        throw Error(why);
    }
    return std::move(*headers);
}

/*
 * The headers of a PE image that is to be rewritten or copied, checked
 * against the file, which is read through source: only the headers and,
 * when asked, the resources.
 */
struct Image : PeHeaders {
    io::ByteSource &source;
    uint64_t fileSize;
    uint32_t sectionAlignment = 0, fileAlignment = 0;

    Image(io::ByteSource &file, uint64_t size)
        : Image(file, size, HeadersOf(file, size))
    {}

    Image(io::ByteSource &file, uint64_t size, PeHeaders headers)
        : PeHeaders(std::move(headers)), source(file), fileSize(size)
    {
        std::string_view pe = head;
        if (optionalSize < 2) {
            throw Error("its PE optional header is cut short");
        }
        if (dirs == 0) {
            throw Error("its PE optional header has an unknown format");
        }
        if (dirs > optional + optionalSize) {
            throw Error("its PE optional header is cut short");
        }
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
        for (const Section &s : sections) {
            if (s.rawSize != 0
                && static_cast<uint64_t>(s.rawAt) + s.rawSize > fileSize) {
                throw Error("its section " + s.name
                            + " lies beyond the end of the file");
            }
            if (s.rawSize != 0 && s.rawAt < head.size()) {
                throw Error("its section " + s.name + " overlaps the headers");
            }
        }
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
        uint64_t floor = std::min(dataEnd, certAt);
        uint64_t end = certAt;
        char pad[7];
        uint64_t n = std::min<uint64_t>(7, certAt - floor);
        if (n != 0
            && source.Read(static_cast<int64_t>(certAt - n), pad,
                           static_cast<int64_t>(n))) {
            while (end > certAt - n && pad[end - 1 - (certAt - n)] == 0) {
                end--;
            }
        }
        return end;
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
            source, s.rawAt,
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
                    source, holder->rawAt + (rva - holder->va), size));
                return outside.back();
            });
    }
};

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
    static constexpr char zeros[8] = {};
    sum.Add(zeros, fieldEnd - field);
    sum.Add(file.data() + fieldEnd, file.size() - fieldEnd);
    return sum.Checksum();
}

size_t ChecksumOffset(std::string_view pe)
{
    io::MemorySource source(pe);
    return Image(source, pe.size()).optional + ChecksumAt;
}

std::vector<Resource> ReadResources(std::string_view pe)
{
    io::MemorySource source(pe);
    return Image(source, pe.size()).Resources();
}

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
 *	is written. The stub is read from source and copied in pieces, so a
 *	large stub is never held in memory; the checksum is summed on the way
 *	and written last, through writeAt.
 *
 * Results:
 *	None; Error naming what prevents the rewrite.
 *
 *----------------------------------------------------------------------
 */

void RewriteResources(io::ByteSource &source, uint64_t size,
                      const Changes &changes, const Sink &sink)
{
    Image image(source, size);
    const Section rsrc = image.ResourceSection();
    std::vector<Resource> resources = image.Resources();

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

    /* What lies behind the resource section must be movable. */
    uint64_t oldRawEnd = static_cast<uint64_t>(rsrc.rawAt) + rsrc.rawSize;
    uint64_t oldVirtualEnd = AlignUp(rsrc.VirtualEnd(), image.sectionAlignment);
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

    std::string tree = SerializeResources(std::move(resources), rsrc.va);
    uint64_t newRaw = AlignUp(tree.size(), image.fileAlignment);
    int64_t fileDelta = static_cast<int64_t>(newRaw) - rsrc.rawSize;
    int64_t vaDelta = static_cast<int64_t>(AlignUp(rsrc.va + tree.size(),
                                                   image.sectionAlignment))
                      - static_cast<int64_t>(oldVirtualEnd);
    if (rsrc.va + AlignUp(tree.size(), image.sectionAlignment) > 0xffffffffu) {
        throw Error("the resources are too large");
    }
    uint64_t treeSize = tree.size();
    tree.append(newRaw - tree.size(), '\0');

    auto moveVa = [&](uint32_t va) {
        return va >= oldVirtualEnd ? static_cast<uint32_t>(va + vaDelta) : va;
    };
    auto moveRaw = [&](uint32_t at) {
        return at >= oldRawEnd ? static_cast<uint32_t>(at + fileDelta) : at;
    };

    /* The headers. */
    std::string head = image.head;
    SetU32(head, rsrc.header + 8, static_cast<uint32_t>(treeSize));
    SetU32(head, rsrc.header + 16, static_cast<uint32_t>(newRaw));
    uint64_t imageEnd = 0;
    for (const Section &s : image.sections) {
        bool isRsrc = s.header == rsrc.header;
        uint32_t va = isRsrc ? s.va : moveVa(s.va);
        if (!isRsrc) {
            SetU32(head, s.header + 12, va);
            if (s.rawSize != 0) {
                SetU32(head, s.header + 20, moveRaw(s.rawAt));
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
            SetU32(head, at, moveVa(U32(head, at)));
        }
    }
    uint32_t symbols = U32(head, image.fileHeader + 8);
    if (symbols != 0) {
        SetU32(head, image.fileHeader + 8, moveRaw(symbols));
    }
    if (rsrc.flags & ScnInitializedData) {
        SetU32(
            head, image.optional + 8,
            static_cast<uint32_t>(U32(head, image.optional + 8) + fileDelta));
    }
    SetU32(head, image.optional + 56,
           static_cast<uint32_t>(AlignUp(imageEnd, image.sectionAlignment)));
    SetU32(head, image.optional + ChecksumAt, 0);

    /*
     * Debug directory entries hold a virtual address and a file offset:
     * changed bytes of the stub, by their offset in the stub.
     */
    std::map<uint64_t, uint32_t> patches;
    if (uint32_t debugSize = image.DirSize(DirDebug)) {
        uint32_t debugRva = image.DirRva(DirDebug);
        if (const Section *s = image.Holding(debugRva, debugSize)) {
            uint64_t at = s->rawAt + (debugRva - s->va);
            std::string entries = ReadExactly(source, at, debugSize);
            for (uint32_t k = 0; k + 28 <= debugSize; k += 28) {
                if (uint32_t va = U32(entries, k + 20)) {
                    patches[at + k + 20] = moveVa(va);
                }
                if (uint32_t raw = U32(entries, k + 24)) {
                    patches[at + k + 24] = moveRaw(raw);
                }
            }
        }
    }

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
            if (!source.Read(static_cast<int64_t>(from), buffer.data(),
                             static_cast<int64_t>(n))) {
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
    copy(oldRawEnd, fileEnd);
    std::string checksum;
    PutU32(checksum, sum.Checksum());
    sink.writeAt(image.optional + ChecksumAt, checksum.data(), 4);
}

std::string RewriteResources(std::string_view pe, const Changes &changes)
{
    std::string out;
    out.reserve(pe.size() + 65536);
    io::MemorySource source(pe);
    RewriteResources(
        source, pe.size(), changes,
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
 *	summed anew (written last, through writeAt). The file is read from
 *	source and copied in pieces.
 *
 * Results:
 *	True when the file was written; false, with nothing written, when
 *	the file is no PE image or carries no certificate table. Error when
 *	its security directory names a table that does not end the file.
 *
 *----------------------------------------------------------------------
 */

bool CopyUnsigned(io::ByteSource &source, uint64_t size, const Sink &sink)
{
    std::optional<Image> parsed;
    try {
        parsed.emplace(source, size);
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
    SetU32(head, image.optional + ChecksumAt, 0);

    ChecksumSum sum;
    sum.Add(head.data(), head.size());
    sink.write(head.data(), head.size());
    std::string buffer(std::min<uint64_t>(CopyChunk, size), '\0');
    for (uint64_t from = head.size(); from < end;) {
        size_t n = static_cast<size_t>(
            std::min<uint64_t>(end - from, buffer.size()));
        if (!source.Read(static_cast<int64_t>(from), buffer.data(),
                         static_cast<int64_t>(n))) {
            throw Error("it could not be read");
        }
        sum.Add(buffer.data(), n);
        sink.write(buffer.data(), n);
        from += n;
    }
    std::string checksum;
    PutU32(checksum, sum.Checksum());
    sink.writeAt(image.optional + ChecksumAt, checksum.data(), 4);
    return true;
}

std::optional<std::string> CopyUnsigned(std::string_view pe)
{
    std::string out;
    io::MemorySource source(pe);
    bool copied = CopyUnsigned(
        source, pe.size(),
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
 * ReadPeHeaders --
 *
 *	Reads the DOS header, then the first bytes of the file, which hold
 *	the PE signature, the file and optional headers and usually the
 *	section table (else the rest of the table is read), and, for an
 *	image with a COFF symbol table, the length of its string table. A
 *	file that is no PE image costs one read of its first 64 bytes.
 *
 *----------------------------------------------------------------------
 */

std::optional<PeHeaders> ReadPeHeaders(io::ByteSource &source,
                                       uint64_t fileSize, const char **why)
{
    auto refuse = [why](const char *reason) -> std::optional<PeHeaders> {
        if (why != nullptr) {
            *why = reason;
        }
        return std::nullopt;
    };
    char dos[64];
    if (fileSize < sizeof dos) {
        return refuse("not a Windows executable (no MZ header)");
    }
    if (!source.Read(0, dos, sizeof dos)) {
        return refuse("it is cut short");
    }
    if (dos[0] != 'M' || dos[1] != 'Z') {
        return refuse("not a Windows executable (no MZ header)");
    }
    PeHeaders h;
    uint64_t first = std::min(fileSize, HeadSearch);
    h.head.assign(dos, sizeof dos);
    h.head.resize(first);
    if (!source.Read(sizeof dos, h.head.data() + sizeof dos,
                     static_cast<int64_t>(first - sizeof dos))) {
        return refuse("it is cut short");
    }
    uint64_t peAt = U32(h.head, 60);
    if (peAt + 24 > first
        || h.head.compare(peAt, 4, std::string_view("PE\0\0", 4)) != 0) {
        return refuse("not a Windows executable (no PE header)");
    }
    h.fileHeader = peAt + 4;
    h.optional = h.fileHeader + 20;
    h.optionalSize = U16(h.head, h.fileHeader + 16);
    size_t count = U16(h.head, h.fileHeader + 2);
    uint64_t tableEnd = h.optional + h.optionalSize + 40 * count;
    if (tableEnd > fileSize) {
        return refuse("its section table is cut short");
    }
    if (tableEnd > first) {
        h.head.resize(tableEnd);
        if (!source.Read(static_cast<int64_t>(first), h.head.data() + first,
                         static_cast<int64_t>(tableEnd - first))) {
            return refuse("it is cut short");
        }
    }
    h.head.resize(tableEnd);
    std::string_view pe = h.head;

    h.magic = h.optionalSize >= 2 ? U16(pe, h.optional) : 0;
    if (h.magic == 0x10b || h.magic == 0x20b) {
        h.dirs = h.optional + (h.magic == 0x20b ? 112 : 96);
        if (h.dirs <= h.optional + h.optionalSize) {
            h.dirCount = U32(pe, h.dirs - 4);
        }
    }
    h.dataEnd = tableEnd;
    size_t at = h.optional + h.optionalSize;
    for (size_t i = 0; i < count; i++, at += 40) {
        PeSection s;
        s.header = at;
        s.name = std::string(pe.substr(at, 8).data(),
                             strnlen(pe.substr(at, 8).data(), 8));
        s.virtualSize = U32(pe, at + 8);
        s.va = U32(pe, at + 12);
        s.rawSize = U32(pe, at + 16);
        s.rawAt = U32(pe, at + 20);
        s.flags = U32(pe, at + 36);
        if (s.rawSize != 0) {
            h.dataEnd = std::max<uint64_t>(
                h.dataEnd, static_cast<uint64_t>(s.rawAt) + s.rawSize);
        }
        h.sections.push_back(s);
    }
    uint64_t symbols = U32(pe, h.fileHeader + 8);
    if (symbols != 0) {
        uint64_t strings = symbols + 18 * uint64_t{U32(pe, h.fileHeader + 12)};
        char length[4];
        if (strings + 4 <= fileSize
            && source.Read(static_cast<int64_t>(strings), length, 4)) {
            h.dataEnd = std::max<uint64_t>(
                h.dataEnd, strings + U32(std::string_view(length, 4), 0));
        }
    }
    return h;
}

size_t PeHeaders::DirEntry(uint32_t i) const
{
    return i < dirCount
                   && dirs + DirEntrySize * (i + 1) <= optional + optionalSize
               ? dirs + DirEntrySize * i
               : 0;
}

uint32_t PeHeaders::DirRva(uint32_t i) const
{
    size_t at = DirEntry(i);
    return at != 0 ? U32(head, at) : 0;
}

uint32_t PeHeaders::DirSize(uint32_t i) const
{
    size_t at = DirEntry(i);
    return at != 0 ? U32(head, at + 4) : 0;
}

const PeSection *PeHeaders::Holding(uint32_t rva, uint32_t size) const
{
    for (const PeSection &s : sections) {
        if (rva >= s.va
            && static_cast<uint64_t>(rva) + size
                   <= static_cast<uint64_t>(s.va) + s.rawSize) {
            return &s;
        }
    }
    return nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * SignatureStart --
 *
 *	Reads the headers, whose security directory entry holds a file
 *	offset; only for a signed file are the zero bytes in front of the
 *	table read too, so that the padding dropped stops at the image's
 *	end.
 *
 *----------------------------------------------------------------------
 */

uint64_t SignatureStart(io::ByteSource &source, uint64_t fileSize)
{
    std::optional<PeHeaders> headers = ReadPeHeaders(source, fileSize);
    if (!headers) {
        return fileSize;
    }
    uint64_t at = headers->DirRva(DirSecurity);
    uint64_t size = headers->DirSize(DirSecurity);
    if (size < 8 || at + size != fileSize || at % 8 != 0
        || at < headers->optional + headers->optionalSize) {
        return fileSize;
    }
    /*
     * The padding in front of the table, but not the image's own bytes:
     * a signed runtime without attachments ends where its image does.
     */
    try {
        return Image(source, fileSize, std::move(*headers))
            .SignedContentEnd(at);
    } catch (const Error &) {
        return at;
    }
}

} // namespace winres
