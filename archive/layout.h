/*
 * layout.h --
 *
 *	The layout of the attached-file archive at the end of a wrapped
 *	executable, in one place: the stub, then one record per attached
 *	file (the payload followed by its tail: size, time, name, name length
 *	and an 8-byte signature that tells the record kind), then the
 *	16-byte trailer. Everything is found from the end of the file. The
 *	writer (the wrapping tool) and every reader take their facts from
 *	here.
 */

#ifndef STOWCASK_ARCHIVE_LAYOUT_H
#define STOWCASK_ARCHIVE_LAYOUT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace archive {

/* The record kinds. */
enum class Kind {
    Scrambled,
    Plain,
    Binary,
    WholePackage,
    StublessPackage,
    Manifest
};

/*
 * Each kind's signature in the file and the word that names it to
 * scripts (the wrapping tool asks for tails by these words).
 */
struct KindInfo {
    Kind kind;
    std::string_view signature;
    std::string_view word;
};

inline constexpr KindInfo Kinds[] = {
    {Kind::Scrambled, "@+sign+@", "scrambled"},
    {Kind::Plain, "@-sign-@", "plain"},
    {Kind::Binary, "@*sign*@", "binary"},
    {Kind::WholePackage, "@#sign#@", "package"},
    {Kind::StublessPackage, "@%sign%@", "stubless"},
    /*
     * The digests of the stub and of every record, written by the tool as
     * the last record; readers that do not check them skip it.
     */
    {Kind::Manifest, "@&sign&@", "manifest"},
};

/* Field widths of a record tail, in file order after the payload. */
inline constexpr int SizeWidth = 12;
inline constexpr int TimeWidth = 10;
inline constexpr int NameLengthWidth = 3;
inline constexpr int SignatureWidth = 8;

/* The trailer: a magic text and the wrapper revision, right-aligned. */
inline constexpr std::string_view TrailerMagic = "@->stowCask";
inline constexpr int RevisionWidth = 5;
inline constexpr int TrailerSize = static_cast<int>(TrailerMagic.size())
                                   + RevisionWidth;

/*
 * What the fields can hold. A time is seconds since 1970 in ten
 * characters: from 1938-04-24 to 2286-11-20 (UTC).
 */
inline constexpr int MaxNameLength = 999;
inline constexpr int64_t MaxSize = 999'999'999'999;
inline constexpr int64_t MinTime = -999'999'999;
inline constexpr int64_t MaxTime = 9'999'999'999;

/*
 * A record's payload may be up to MaxSize bytes (about 931 GiB); the
 * records together are bounded only by the 64-bit file offsets that
 * locate them. How much of that an engine's launcher loads is the
 * engine's own limit (archive/target.h).
 */

/* The longest tail: one read of this much in front of a position holds it. */
inline constexpr int MaxTailSize = SizeWidth + TimeWidth + MaxNameLength
                                   + NameLengthWidth + SignatureWidth;

/* The kind of a signature, or nullptr for 8 bytes that are none. */
const KindInfo *FindSignature(std::string_view bytes);

/* The kind named by a script word, or nullptr. */
const KindInfo *FindWord(std::string_view word);

inline bool IsPackage(Kind kind)
{
    return kind == Kind::WholePackage || kind == Kind::StublessPackage;
}

/* Whether the last TrailerSize bytes of a file make a trailer. */
inline bool IsTrailer(std::string_view bytes)
{
    return bytes.substr(0, TrailerMagic.size()) == TrailerMagic;
}

/*
 * The tail of a record, or an empty string with the reason in *why when
 * a value does not fit its field (a negative or too large size or time,
 * a name longer than MaxNameLength bytes).
 */
std::string EncodeTail(int64_t size, int64_t time, std::string_view name,
                       Kind kind, std::string *why = nullptr);

/* The trailer for a revision text, or an empty string when it is too long. */
std::string EncodeTrailer(std::string_view revision);

} // namespace archive

#endif /* STOWCASK_ARCHIVE_LAYOUT_H */
