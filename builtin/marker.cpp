/*
 * marker.cpp --
 *
 *	The wrap marker: a small initialised data object of the runtime's
 *	image that tells whether this copy of the runtime was written into a
 *	wrapped executable. The wrapping tool finds it in the stub it copies
 *	and sets its state; start-up reads it from memory. It lives in the
 *	image's allocated data, which every strip tool keeps, so a wrapped
 *	executable whose attachments were stripped still knows it was
 *	wrapped and stops instead of starting as a shell.
 */

#include "builtin/image.h"

namespace {

/*
 * The magic (16 bytes) and the state byte. Volatile and used: the
 * compiler may neither fold the state into the code nor drop the
 * object, and the magic's bytes appear in the image only here (nothing
 * compares them with a constant; the tool takes its search pattern from
 * this object in its own memory).
 */
__attribute__((used)) volatile unsigned char wrapMarker[Et_WrapMagicSize + 1] = {
    0xf0, 0x9f, 's', 't', 'o', 'w', 'C', 'a', 's', 'k',
    ':',  'm',  'a', 'r', 'k', 0x7e, Et_WrapStatePlain};

} // namespace

std::string Et_WrapMagic()
{
    std::string magic(Et_WrapMagicSize, '\0');
    for (size_t i = 0; i < Et_WrapMagicSize; i++) {
        magic[i] = static_cast<char>(wrapMarker[i]);
    }
    return magic;
}

bool Et_MarkedWrapped()
{
    return wrapMarker[Et_WrapMagicSize] == Et_WrapStateWrapped;
}
