/*
 * winres.h --
 *
 *	Windows executables taken apart and put back together without the
 *	Windows API, so that the wrapping tool gives a Windows stub its own
 *	icon, version information and manifest the same way on every host.
 *
 *	A PE image is parsed from its bytes; its resource section is read
 *	into a flat list of resources (type, name, language, data), changed
 *	there, and written back as a freshly laid out directory tree. The
 *	section table, the image size, the data directories and the checksum
 *	are then made to fit. Nothing is patched in place: the result is a
 *	new byte string.
 *
 *	The headers themselves are read here for everyone who asks about a
 *	PE image (where its bytes end, where signing changes it, what it
 *	imports): ReadPeHeaders. The launcher uses one more piece: where the
 *	certificate table that signing appends to an executable begins.
 *	Files are read through io::ByteSource, at offsets.
 */

#ifndef STOWCASK_WINRES_H
#define STOWCASK_WINRES_H

#include "common/bytesource.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace winres {

/* Refusal of an input: the message names what is wrong with it. */
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/*
 * Numbers of the PE format used here: data directories (their index),
 * the checksum field's offset in the optional header (both formats).
 */
enum : uint32_t {
    DirImport = 1,
    DirResource = 2,
    DirSecurity = 4,
    DirDebug = 6
};
constexpr size_t ChecksumAt = 64;

/* One section header of a PE image. */
struct PeSection {
    size_t header; /* offset of the section header */
    std::string name;
    uint32_t virtualSize, va, rawSize, rawAt, flags;

    uint64_t VirtualEnd() const
    {
        return static_cast<uint64_t>(va) + std::max(virtualSize, rawSize);
    }
};

/*
 * The headers of a PE image as its file holds them: the DOS header's
 * offset of the PE signature (at 60); "PE\0\0"; the 20-byte file header
 * (machine, section count, time, symbol table offset and count, optional
 * header size, flags); the optional header (magic 0x10b for PE32, 0x20b
 * for PE32+), whose alignments, image size, checksum and data directories
 * are at offsets that depend on the magic; then the 40-byte section
 * headers. Offsets are counted from the start of the file.
 */
struct PeHeaders {
    std::string head;        /* the bytes up to the end of the section table */
    size_t fileHeader = 0;   /* the file header, after "PE\0\0" */
    size_t optional = 0;     /* the optional header */
    size_t optionalSize = 0; /* its size, as the file header gives it */
    uint16_t magic = 0;      /* 0x10b, 0x20b, or another (unknown) format */
    size_t dirs = 0;         /* the data directories; 0 for an unknown magic */
    uint32_t dirCount = 0;   /* their count as the optional header gives it */
    std::vector<PeSection> sections;
    /*
     * Where the image's own bytes end: the end of the section table, of
     * the last section's data, or of the COFF symbol table and the string
     * table behind it. Whatever a file holds beyond that was appended.
     */
    uint64_t dataEnd = 0;

    /*
     * Data directory i: the offset of its entry (address and size), or 0
     * when the headers lack it; its address and size, or 0.
     */
    size_t DirEntry(uint32_t i) const;
    uint32_t DirRva(uint32_t i) const;
    uint32_t DirSize(uint32_t i) const;
    /* The section whose stored bytes hold rva to rva + size, or null. */
    const PeSection *Holding(uint32_t rva, uint32_t size) const;
};

/*
 * Reads the headers of the PE image in a file of fileSize bytes: the DOS
 * header, the PE signature, the file and optional headers and the section
 * table, which must lie in the file, and the length of the string table
 * when the image has a symbol table. Nothing else is checked: the caller
 * judges what it needs (a rewrite needs much more than the end of the
 * image). Nothing for a file that is no PE image or cannot be read; *why,
 * when given, then says why, in the words of an Error.
 */
std::optional<PeHeaders> ReadPeHeaders(io::ByteSource &source,
                                       uint64_t fileSize,
                                       const char **why = nullptr);

/* Resource types used here (the numbers of the PE format). */
constexpr uint16_t RtIcon = 3;
constexpr uint16_t RtGroupIcon = 14;
constexpr uint16_t RtVersion = 16;
constexpr uint16_t RtManifest = 24;

/* Language of resources that a stub did not have before: English (US). */
constexpr uint16_t DefaultLanguage = 0x0409;

/* A resource type or name: a number, or a string (UTF-16). */
struct ResourceId {
    bool named = false;
    uint16_t id = 0;
    std::u16string name;

    static ResourceId Number(uint16_t n) { return ResourceId{false, n, {}}; }
    bool operator==(const ResourceId &o) const = default;
};

/* Directory order: named entries first, by name, then numbers ascending. */
bool operator<(const ResourceId &a, const ResourceId &b);

struct Resource {
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::string data;
};

/*
 * The resource directory tree of an image, as the list of its leaves in
 * directory order. Parse reads it from the section bytes (rsrc, which
 * starts at virtual address va); Serialize lays it out anew for a section
 * at va: the directory tables, the data entries, the names, the data.
 * lookup maps a data entry's virtual address and size to bytes; data may
 * lie outside the resource section. Throws Error for a damaged tree.
 */
std::vector<Resource> ParseResources(
    std::string_view rsrc, uint32_t va,
    const std::function<std::string_view(uint32_t rva, uint32_t size)> &lookup);
std::string SerializeResources(std::vector<Resource> resources, uint32_t va);

/* One image of an ICO file: its directory entry and its bytes. */
struct IconImage {
    uint8_t width, height, colors, reserved;
    uint16_t planes, bitCount;
    std::string data;
};

/* The images of an ICO file, in file order; Error when it is none. */
std::vector<IconImage> ParseIco(std::string_view bytes);

/*
 * Version information. The keys are the string names of the version
 * resource; Keys lists those accepted, in the order written.
 */
constexpr std::string_view VersionKeys[] = {
    "CompanyName",    "FileDescription",  "FileVersion", "InternalName",
    "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion",
};

/* Values by key (UTF-8); empty values are left out of the resource. */
using VersionStrings = std::map<std::string, std::string>;

/*
 * The canonical spelling of a version key, letter case ignored, or Error
 * naming the accepted keys.
 */
std::string VersionKey(std::string_view key);

/*
 * Parses "a.b.c.d" (one to four numbers of 0 to 65535; missing ones are
 * 0) into the two 32-bit halves of the fixed version. Error otherwise.
 */
uint64_t ParseVersionNumber(std::string_view text, std::string_view what);

/* Reads "Key=Value" lines ("#" comments, blank lines); Error with the line. */
VersionStrings ParseVersionFile(std::string_view text);

/*
 * The VS_VERSIONINFO resource for the strings, in the string table of
 * English (US), Unicode. FileVersion and ProductVersion must be present.
 */
std::string BuildVersionInfo(const VersionStrings &strings);

/*
 * The bytes of an application manifest as they are embedded (UTF-16 with a
 * byte-order mark becomes UTF-8); Error unless they are well-formed XML
 * with the root element assembly of urn:schemas-microsoft-com:asm.v1.
 */
std::string CheckManifest(std::string_view bytes);

/* What a rewrite changes; what is left empty stays as it is. */
struct Changes {
    std::optional<std::vector<IconImage>> icon;
    std::optional<VersionStrings> version;
    std::optional<std::string> manifest;
};

/*
 * Where a rewrite goes: write appends bytes to the new file, writeAt
 * overwrites bytes already written (the checksum, last). Either may
 * throw to end the rewrite.
 */
struct Sink {
    std::function<void(const char *data, size_t n)> write;
    std::function<void(uint64_t at, const char *data, size_t n)> writeAt;
};

/*
 * Rewrites the resources of the PE image (PE32 or PE32+) of size bytes
 * read from source, writing the new file to sink: the main icon group
 * replaced by the images given, the version resource and the manifest
 * (type 24, id 1) replaced, the resource section laid out anew and grown
 * or moved as needed, sections behind it moved along, headers and
 * checksum fixed. A certificate table at the end of the file is dropped,
 * since its signature would no longer hold. Error, before anything is
 * written, when the file is no PE image or has a layout that cannot be
 * rewritten safely.
 */
void RewriteResources(io::ByteSource &source, uint64_t size,
                      const Changes &changes, const Sink &sink);

/* The same, from and to memory. */
std::string RewriteResources(std::string_view pe, const Changes &changes);

/* The resources of a PE image (for reading back and tests). */
std::vector<Resource> ReadResources(std::string_view pe);

/*
 * The PE checksum of a file whose checksum field is at checksumOffset
 * (counted as zero): the 16-bit ones' complement sum plus the length.
 */
uint32_t PeChecksum(std::string_view file, size_t checksumOffset);

/* Offset of the checksum field of a PE image; Error when it is none. */
size_t ChecksumOffset(std::string_view pe);

/*
 * Copies a signed PE image of size bytes, read from source, to sink as
 * it was before it was signed: the certificate table at its end and the
 * padding in front of it dropped, the security directory entry cleared,
 * the checksum summed anew. False, with nothing written, for a file that
 * is no PE image or carries no certificate table; Error when the table
 * does not end the file.
 */
bool CopyUnsigned(io::ByteSource &source, uint64_t size, const Sink &sink);

/* The same, from and to memory; nothing for an unsigned file. */
std::optional<std::string> CopyUnsigned(std::string_view pe);

/*
 * Where the signature appended to an executable of fileSize bytes starts.
 * For a PE image whose security directory names a certificate table that
 * ends at the end of the file (a signed executable), that is where the
 * table begins, less the up to 7 zero bytes that pad the file in front of
 * it to a multiple of 8 (but not less than where the image's own bytes
 * end); for any other file, fileSize.
 */
uint64_t SignatureStart(io::ByteSource &source, uint64_t fileSize);

} // namespace winres

#endif /* STOWCASK_WINRES_H */
