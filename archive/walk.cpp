/*
 * walk.cpp --
 *
 *	The record walk of the archive at the end of a file, and the checks
 *	that tell a plain executable from a wrapped one that was cut short
 *	or damaged.
 */

#include "archive/walk.h"

#include "common/bytes.h"
#include "winres/winres.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace archive {

namespace {

/* Reads exactly n bytes at pos, inside a file of fileSize bytes. */
bool ReadIn(io::ByteSource &source, int64_t fileSize, int64_t pos, void *dst,
            int64_t n)
{
    return pos >= 0 && n >= 0 && pos <= fileSize && n <= fileSize - pos
           && source.Read(pos, static_cast<char *>(dst), n);
}

[[noreturn]] void Fail(std::string detail)
{
    throw Corrupted{std::move(detail)};
}

/*
 * Reads a number field: decimal digits with blanks around them, and a
 * minus sign in front where allowed.
 */
int64_t Number(std::string_view text, const char *what, bool signedOk)
{
    size_t i = 0, end = text.size();
    while (i < end && text[i] == ' ') {
        i++;
    }
    while (end > i && text[end - 1] == ' ') {
        end--;
    }
    bool negative = signedOk && i < end && text[i] == '-';
    if (negative) {
        i++;
    }
    bool ok = i < end && end - i <= 15;
    int64_t value = 0;
    for (; ok && i < end; i++) {
        ok = text[i] >= '0' && text[i] <= '9';
        value = value * 10 + (text[i] - '0');
    }
    if (!ok) {
        Fail(std::string("the ") + what
             + " field of an attachment record holds \"" + std::string(text)
             + "\", not a number");
    }
    return negative ? -value : value;
}

std::string Trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return std::string();
    }
    size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * ImageEnd --
 *
 *	Where the executable image at the start of a file ends, from its ELF
 *	or PE headers. Records never begin before that point; a stub may
 *	carry more behind it, such as the records of an earlier wrapping, and
 *	a plain runtime ends exactly there.
 *
 * Results:
 *	The offset, or 0 for a file that is neither ELF64 nor PE.
 *
 *----------------------------------------------------------------------
 */

int64_t ImageEnd(io::ByteSource &source, int64_t fileSize)
{
    char head[64];
    if (!ReadIn(source, fileSize, 0, head, sizeof head)) {
        return 0;
    }
    std::string_view elf(head, sizeof head);
    if (elf.substr(0, 4) == "\177ELF" && head[4] == 2) {
        /* The section header table: its offset, entry size and count. */
        uint64_t end = bytes::U64(elf, 40)
                       + uint64_t{bytes::U16(elf, 58)} * bytes::U16(elf, 60);
        return end > static_cast<uint64_t>(INT64_MAX)
                   ? 0
                   : static_cast<int64_t>(end);
    }
    std::optional<winres::PeHeaders> pe = winres::ReadPeHeaders(
        source, static_cast<uint64_t>(fileSize));
    return pe && pe->dataEnd <= static_cast<uint64_t>(INT64_MAX)
               ? static_cast<int64_t>(pe->dataEnd)
               : 0;
}

int64_t AttachmentsEnd(io::ByteSource &source, int64_t fileSize)
{
    return static_cast<int64_t>(
        winres::SignatureStart(source, static_cast<uint64_t>(fileSize)));
}

bool HasTrailer(io::ByteSource &source, int64_t fileSize)
{
    char trailer[TrailerSize];
    return fileSize >= TrailerSize
           && ReadIn(source, fileSize, fileSize - TrailerSize, trailer,
                     TrailerSize)
           && IsTrailer(std::string_view(trailer, TrailerSize));
}

/*
 *----------------------------------------------------------------------
 *
 * WalkRecords --
 *
 *	Reads every record tail from the trailer backwards, checking each,
 *	so that a corrupted file is refused before anything is loaded.
 *
 * Results:
 *	The records and the attachment length.
 *
 *----------------------------------------------------------------------
 */

Walk WalkRecords(io::ByteSource &source, int64_t fileSize, int64_t loadable)
{
    Walk walk;
    if (!HasTrailer(source, fileSize)) {
        return walk;
    }
    /* p: the start of what has been read, counted from the file's end. */
    int64_t p = -TrailerSize;
    /*
     * The bytes read so far, from chunkStart: one read of a chunk in front
     * of p holds a whole tail, and usually the tails of the small records
     * in front of it as well, so an application of many small files is
     * walked with few reads. The first chunk is small, for the common
     * application of a few records; each later one is four times larger,
     * up to ChunkMax.
     */
    constexpr int64_t ChunkMax = int64_t{64} * 1024;
    int64_t chunkSize = std::max<int64_t>(4096, MaxTailSize);
    std::unique_ptr<char[]> chunk;
    int64_t chunkCapacity = 0, chunkStart = 0, chunkLength = 0;
    for (int counter = 1;; counter++) {
        int64_t windowEnd = fileSize + p;
        int64_t windowStart = windowEnd > MaxTailSize ? windowEnd - MaxTailSize
                                                      : 0;
        if (chunkLength == 0 || windowStart < chunkStart
            || windowEnd > chunkStart + chunkLength) {
            chunkStart = windowEnd > chunkSize ? windowEnd - chunkSize : 0;
            chunkLength = windowEnd - chunkStart;
            if (chunkLength > chunkCapacity) {
                chunk = std::make_unique_for_overwrite<char[]>(
                    static_cast<size_t>(chunkLength));
                chunkCapacity = chunkLength;
            }
            if (!ReadIn(source, fileSize, chunkStart, chunk.get(),
                        chunkLength)) {
                Fail("an attachment record is cut short");
            }
            chunkSize = std::min(chunkSize * 4, ChunkMax);
        }
        std::string_view window = std::string_view(
            chunk.get() + (windowStart - chunkStart),
            static_cast<size_t>(windowEnd - windowStart));
        auto take = [&](int64_t width) {
            if (fileSize + p < width) {
                Fail("attachment record " + std::to_string(counter)
                     + " reaches before the start of the file");
            }
            p -= width;
            return window.substr(
                static_cast<size_t>(fileSize + p - windowStart),
                static_cast<size_t>(width));
        };
        int64_t end = fileSize + p;
        const KindInfo *found = FindSignature(take(SignatureWidth));
        if (found == nullptr) {
            p += SignatureWidth;
            break;
        }
        bool manifest = found->kind == Kind::Manifest;
        if (manifest && (counter != 1 || walk.hasManifest)) {
            Fail("a manifest record stands in front of attachment record "
                 + std::to_string(counter - 1));
        }
        Record rec;
        rec.counter = counter;
        rec.end = end;
        rec.kind = found->kind;
        int64_t nameLength = Number(take(NameLengthWidth), "name length",
                                    false);
        rec.name = Trimmed(take(nameLength));
        rec.time = Number(take(TimeWidth), "time", true);
        rec.size = Number(take(SizeWidth), "size", false);
        if (fileSize + p < rec.size) {
            Fail("attachment record " + std::to_string(counter) + " ("
                 + rec.name + ") is longer than the file");
        }
        if (!IsPackage(rec.kind) && rec.size > loadable) {
            Fail("attachment record " + std::to_string(counter)
                 + " is too large to load");
        }
        p -= rec.size;
        rec.pos = fileSize + p;
        if (manifest) {
            walk.hasManifest = true;
            walk.manifest = std::move(rec);
            counter--;
            continue;
        }
        walk.records.push_back(std::move(rec));
    }

    /*
     * The walk must end where the executable in front of the records
     * ends, or at the trailer of a wrapped executable that served as the
     * stub; anywhere else a record's signature is damaged, or records are
     * missing.
     */
    int64_t imageEnd = ImageEnd(source, fileSize);
    int64_t stubEnd = fileSize + p;
    if (imageEnd > 0 && stubEnd < imageEnd) {
        Fail("its attachment records reach into the executable in front of "
             "them");
    }
    if (imageEnd > 0 && stubEnd > imageEnd
        && (stubEnd - imageEnd < TrailerSize || !HasTrailer(source, stubEnd))) {
        Fail("the signature of attachment record "
             + std::to_string(walk.records.size() + 1) + " is damaged");
    }
    walk.attachmentLength = -p;
    return walk;
}

void CheckUnwrapped(io::ByteSource &source, int64_t fileSize)
{
    char last[SignatureWidth + TrailerSize];
    constexpr int64_t tailLength = sizeof last;
    bool signature = fileSize >= tailLength
                     && ReadIn(source, fileSize, fileSize - tailLength, last,
                               tailLength)
                     && FindSignature(std::string_view(last, SignatureWidth))
                            != nullptr;
    int64_t imageEnd = ImageEnd(source, fileSize);
    if (signature || (imageEnd > 0 && imageEnd != fileSize)) {
        Fail("its attachment trailer is damaged");
    }
}

/*
 *----------------------------------------------------------------------
 *
 * FindMarker --
 *
 *	Looks for the wrap marker's magic in the executable image at the
 *	start of a file, in pieces of a megabyte that overlap by the
 *	magic's length. The search stops at the image's end, so records
 *	behind it (those of a wrapped executable that served as the stub)
 *	never count.
 *
 * Results:
 *	The state byte's offset and value when the magic occurs exactly
 *	once with its state byte inside the image; else an offset of -1.
 *
 *----------------------------------------------------------------------
 */

MarkerPlace FindMarker(io::ByteSource &source, int64_t fileSize,
                       std::string_view magic)
{
    MarkerPlace none;
    int64_t limit = ImageEnd(source, fileSize);
    if (magic.empty() || limit <= 0 || limit > fileSize) {
        return none;
    }
    constexpr int64_t Piece = int64_t{1} << 20;
    auto overlap = static_cast<int64_t>(magic.size()) - 1;
    std::string buffer(static_cast<size_t>(Piece + overlap), '\0');
    std::boyer_moore_horspool_searcher searcher(magic.begin(), magic.end());
    int64_t found = -1;
    int count = 0;
    for (int64_t pos = 0; pos < limit;) {
        int64_t n = std::min(limit - pos, Piece + overlap);
        if (!source.Read(pos, buffer.data(), n)) {
            return none;
        }
        std::string_view piece(buffer.data(), static_cast<size_t>(n));
        for (auto it = piece.begin();;) {
            it = std::search(it, piece.end(), searcher);
            if (it == piece.end()) {
                break;
            }
            int64_t at = pos + (it - piece.begin());
            if (at > found) {
                found = at;
                count++;
            }
            ++it;
        }
        if (pos + n >= limit) {
            break;
        }
        pos += n - overlap;
    }
    int64_t stateAt = found + static_cast<int64_t>(magic.size());
    unsigned char state;
    if (count != 1 || stateAt >= limit
        || !source.Read(stateAt, reinterpret_cast<char *>(&state), 1)) {
        return none;
    }
    return MarkerPlace{stateAt, state};
}

} // namespace archive
