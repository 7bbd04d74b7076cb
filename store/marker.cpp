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

#include "store/image.h"

namespace {

/*
 * The magic (16 bytes) and the state byte, the NUL that ends the text.
 * Volatile and used: the compiler may neither fold the state into the
 * code nor drop the object, and the magic's bytes appear in the image
 * only here (nothing compares them with a constant; the tool takes its
 * search pattern from this object in its own memory).
 */
static_assert(Et_WrapStatePlain == 0, "the state starts as the text's NUL");
__attribute__((used)) volatile unsigned char wrapMarker[Et_WrapMagicSize + 1] =
    "\xf0\x9f"
    "stowCask:mark\x7e";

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
