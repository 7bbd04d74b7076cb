/*
 * layout.cpp --
 *
 *	Encoding of record tails and trailers, and the look-up of record
 *	kinds, for the archive layout in layout.h.
 */

#include "archive/layout.h"

namespace archive {

namespace {

/* A decimal number right-aligned in a field of blanks. */
void AppendField(std::string &out, int64_t value, int width)
{
    std::string digits = std::to_string(value);
    out.append(static_cast<size_t>(width) - digits.size(), ' ');
    out += digits;
}

} // namespace

const KindInfo *FindSignature(std::string_view bytes)
{
    for (const KindInfo &info : Kinds) {
        if (bytes == info.signature) {
            return &info;
        }
    }
    return nullptr;
}

const KindInfo *FindWord(std::string_view word)
{
    for (const KindInfo &info : Kinds) {
        if (word == info.word) {
            return &info;
        }
    }
    return nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * EncodeTail --
 *
 *	The tail that follows a payload: size, time, name, name length and
 *	signature, numbers right-aligned in blanks.
 *
 * Results:
 *	The tail's bytes; an empty string, with the reason in *why, for a
 *	value that its field cannot hold.
 *
 *----------------------------------------------------------------------
 */

std::string EncodeTail(int64_t size, int64_t time, std::string_view name,
                       Kind kind, std::string *why)
{
    const char *problem = nullptr;
    if (size < 0 || size > MaxSize) {
        problem = "size out of range";
    } else if (time < MinTime || time > MaxTime) {
        problem = "modification time out of range";
    } else if (name.size() > static_cast<size_t>(MaxNameLength)) {
        problem = "name longer than 999 bytes";
    }
    if (problem != nullptr) {
        if (why != nullptr) {
            *why = problem;
        }
        return std::string();
    }
    std::string tail;
    tail.reserve(static_cast<size_t>(SizeWidth + TimeWidth + NameLengthWidth
                                     + SignatureWidth)
                 + name.size());
    AppendField(tail, size, SizeWidth);
    AppendField(tail, time, TimeWidth);
    tail += name;
    AppendField(tail, static_cast<int64_t>(name.size()), NameLengthWidth);
    for (const KindInfo &info : Kinds) {
        if (info.kind == kind) {
            tail += info.signature;
        }
    }
    return tail;
}

std::string EncodeTrailer(std::string_view revision)
{
    if (revision.size() > static_cast<size_t>(RevisionWidth)) {
        return std::string();
    }
    std::string trailer(TrailerMagic);
    trailer.append(static_cast<size_t>(RevisionWidth) - revision.size(), ' ');
    trailer += revision;
    return trailer;
}

} // namespace archive
