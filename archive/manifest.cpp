/*
 * manifest.cpp --
 *
 *	Writing and checking the manifest record of a wrapped executable.
 */

#include "archive/manifest.h"

#include "archive/sha256.h"
#include "common/text.h"
#include "winres/winres.h"

#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace archive {

namespace {

/*
 * The manifest's first line says how its stub digest was taken: version 1
 * over every byte of the stub; version 2, as Authenticode takes its own,
 * without the PE checksum field and the security directory entry, which
 * signing the output changes. Records are digested alike in both.
 */
constexpr std::string_view Header1 = "stowCask manifest 1\n";
constexpr std::string_view Header = "stowCask manifest 2\n";

/* One line of a manifest: the record's size and digest, by counter. */
struct Entry {
    int counter;
    int64_t size;
    std::string digest;
    std::string name;
};

std::string RecordName(const Record &rec)
{
    return "attachment record " + std::to_string(rec.counter) + " (" + rec.name
           + ")";
}

/* A decimal number that is the whole word. */
bool ParseNumber(std::string_view word, int64_t &value)
{
    const char *end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, value);
    return ec == std::errc() && ptr == end && !word.empty();
}

/* A SHA-256 digest as the manifest writes it: 64 lower-case hex digits. */
bool IsDigest(std::string_view word)
{
    return word.size() == 64
           && word.find_first_not_of("0123456789abcdef")
                  == std::string_view::npos;
}

/*
 * Whether a trailer is in the form the tool writes: a revision without
 * blanks in it, right-aligned in blanks.
 */
bool TrailerInForm(std::string_view trailer)
{
    std::string_view revision = trailer.substr(TrailerMagic.size());
    size_t first = revision.find_first_not_of(' ');
    return first != std::string_view::npos
           && revision.find(' ', first) == std::string_view::npos;
}

/*
 * Where signing changes a stub of stubSize bytes that is a PE image: the
 * checksum field (4 bytes) and the security directory entry (8 bytes), as
 * {offset, length} in file order; nothing for any other stub.
 */
std::vector<std::pair<int64_t, int64_t>> SigningFields(io::ByteSource &source,
                                                       int64_t stubSize)
{
    std::optional<winres::PeHeaders> pe = winres::ReadPeHeaders(
        source, static_cast<uint64_t>(stubSize));
    if (!pe || pe->dirs == 0 || pe->optionalSize < winres::ChecksumAt + 4) {
        return {};
    }
    std::vector<std::pair<int64_t, int64_t>> fields{
        {static_cast<int64_t>(pe->optional + winres::ChecksumAt), 4}};
    if (size_t entry = pe->DirEntry(winres::DirSecurity)) {
        fields.push_back({static_cast<int64_t>(entry), 8});
    }
    return fields;
}

/*
 * The digest of the stub's bytes, all of them for manifest version 1,
 * less the fields signing changes for version 2.
 */
std::string StubDigest(io::ByteSource &source, int64_t stubSize, int version)
{
    if (version == 1) {
        return DigestRange(source, 0, stubSize);
    }
    Sha256 sha;
    std::string buffer(
        static_cast<size_t>(std::min<int64_t>(stubSize, 1 << 20)), '\0');
    auto add = [&](int64_t pos, int64_t end) {
        while (pos < end) {
            int64_t n = std::min<int64_t>(end - pos,
                                          static_cast<int64_t>(buffer.size()));
            if (!source.Read(pos, buffer.data(), n)) {
                throw Corrupted{"it is cut short"};
            }
            sha.Update(buffer.data(), static_cast<size_t>(n));
            pos += n;
        }
    };
    int64_t at = 0;
    for (auto [pos, length] : SigningFields(source, stubSize)) {
        add(at, pos);
        at = pos + length;
    }
    add(at, stubSize);
    return Sha256::Hex(sha.Finish());
}

} // namespace

std::string DigestRange(io::ByteSource &source, int64_t pos, int64_t size)
{
    Sha256 sha;
    std::string buffer(static_cast<size_t>(std::min<int64_t>(size, 1 << 20)),
                       '\0');
    for (int64_t done = 0; done < size;) {
        int64_t n = std::min<int64_t>(size - done,
                                      static_cast<int64_t>(buffer.size()));
        if (!source.Read(pos + done, buffer.data(), n)) {
            throw Corrupted{"it is cut short"};
        }
        sha.Update(buffer.data(), static_cast<size_t>(n));
        done += n;
    }
    return Sha256::Hex(sha.Finish());
}

std::string ManifestTail(int64_t size)
{
    return EncodeTail(size, 0, "manifest", Kind::Manifest);
}

std::string BuildManifest(io::ByteSource &source, const Walk &walk,
                          int64_t fileSize)
{
    int64_t stubSize = walk.records.empty() ? 0 : walk.records.back().pos;
    std::string text(Header);
    text += "stub " + std::to_string(stubSize) + " "
            + StubDigest(source, stubSize, 2) + "\n";
    for (const Record &rec : walk.records) {
        int64_t size = rec.end - rec.pos;
        text += "record " + std::to_string(rec.counter) + " "
                + std::to_string(size) + " "
                + DigestRange(source, rec.pos, size) + " " + rec.name + "\n";
    }
    text += "trailer " + std::to_string(TrailerSize) + " "
            + DigestRange(source, fileSize - TrailerSize, TrailerSize) + "\n";
    return text + "end " + Sha256::Hex(text) + "\n";
}

Verification Verify(io::ByteSource &source, int64_t fileSize)
{
    Walk walk = WalkRecords(source, fileSize);
    Verification result;
    if (walk.attachmentLength == 0) {
        throw Corrupted{"it carries no attachments"};
    }
    if (!walk.hasManifest) {
        return result;
    }
    result.hasManifest = true;
    std::string text(static_cast<size_t>(walk.manifest.size), '\0');
    if (!source.Read(walk.manifest.pos, text.data(), walk.manifest.size)) {
        throw Corrupted{"its manifest is cut short"};
    }

    /*
     * The manifest record's tail and the trailer are not among the
     * records it digests. Its tail must be the tool's, byte for byte
     * (the walk reads "  08" as 8 and trims the name); the trailer is
     * digested by a newer manifest, and must at least be in the tool's
     * form under an older one.
     */
    std::string expectedTail = ManifestTail(walk.manifest.size);
    int64_t tailAt = walk.manifest.pos + walk.manifest.size;
    std::string tail(static_cast<size_t>(walk.manifest.end - tailAt), '\0');
    if (!source.Read(tailAt, tail.data(), walk.manifest.end - tailAt)) {
        throw Corrupted{"its manifest is cut short"};
    }
    if (tail != expectedTail) {
        result.problems.push_back(
            "the manifest record's tail is not the one the tool writes (name "
            "\"manifest\", time 0)");
    }
    std::string trailer(TrailerSize, '\0');
    if (!source.Read(fileSize - TrailerSize, trailer.data(), TrailerSize)) {
        throw Corrupted{"it is cut short"};
    }

    /* The manifest checks itself first: nothing in it counts otherwise. */
    size_t endAt = text.rfind("end ");
    int version = text.compare(0, Header.size(), Header) == 0     ? 2
                  : text.compare(0, Header1.size(), Header1) == 0 ? 1
                                                                  : 0;
    if (version == 0 || endAt == std::string::npos
        || text.substr(endAt)
               != "end " + Sha256::Hex(text.substr(0, endAt)) + "\n") {
        result.problems.push_back("the manifest is damaged");
        return result;
    }
    std::string_view body(text);
    body = body.substr(Header.size(), endAt - Header.size());
    int64_t stubSize = -1, trailerSize = -1;
    std::string stubDigest, trailerDigest;
    std::multimap<std::string, Entry> entries; /* by name */
    while (!body.empty()) {
        std::string_view line = texthelp::TakeUntil(body, '\n');
        std::string_view word = texthelp::TakeUntil(line, ' ');
        bool good;
        if (word == "stub") {
            good = ParseNumber(texthelp::TakeUntil(line, ' '), stubSize);
            stubDigest = texthelp::TakeUntil(line, ' ');
            good = good && IsDigest(stubDigest) && line.empty();
        } else if (word == "trailer" && trailerSize < 0) {
            good = ParseNumber(texthelp::TakeUntil(line, ' '), trailerSize);
            trailerDigest = texthelp::TakeUntil(line, ' ');
            good = good && trailerSize >= 0 && IsDigest(trailerDigest)
                   && line.empty();
        } else if (word == "record") {
            Entry e;
            int64_t counter = 0;
            good = ParseNumber(texthelp::TakeUntil(line, ' '), counter)
                   && ParseNumber(texthelp::TakeUntil(line, ' '), e.size);
            e.counter = static_cast<int>(counter);
            e.digest = texthelp::TakeUntil(line, ' ');
            good = good && IsDigest(e.digest);
            e.name = line; /* the rest of the line, spaces and all */
            entries.emplace(e.name, e);
        } else {
            good = false;
        }
        if (!good) {
            result.problems.push_back("the manifest is damaged");
            return result;
        }
    }

    int64_t actualStub = walk.records.empty() ? 0 : walk.records.back().pos;
    if (stubSize != actualStub
        || StubDigest(source, actualStub, version) != stubDigest) {
        result.problems.push_back(
            "the executable in front of the records differs");
    }
    if (trailerSize >= 0 ? trailerSize != TrailerSize
                               || Sha256::Hex(trailer) != trailerDigest
                         : !TrailerInForm(trailer)) {
        result.problems.push_back("the trailer differs");
    }
    /* Records are matched by name, so one removed record is named alone. */
    for (const Record &rec : walk.records) {
        auto it = entries.find(rec.name);
        if (it == entries.end()) {
            result.problems.push_back(RecordName(rec)
                                      + " is not in the manifest");
            continue;
        }
        const Entry &e = it->second;
        int64_t size = rec.end - rec.pos;
        if (e.size != size || DigestRange(source, rec.pos, size) != e.digest) {
            result.problems.push_back(RecordName(rec) + " differs");
        }
        entries.erase(it);
    }
    for (const auto &[name, e] : entries) {
        result.problems.push_back("attachment record "
                                  + std::to_string(e.counter) + " (" + name
                                  + ") is missing");
    }
    return result;
}

} // namespace archive
