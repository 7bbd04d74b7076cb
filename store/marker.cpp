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
 *
 *	The engine marker beside it names the Tcl engine this runtime is
 *	built on, so that the tool knows from a stub's bytes alone which
 *	engine it wraps for (the rules of that engine's script reading).
 */

#include "store/image.h"

#include <string>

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

constexpr unsigned char EngineCode = Et_OwnEngine.code;
static_assert(Et_EngineMagicSize == 16, "the magic below is 16 bytes");
__attribute__((
    used)) volatile unsigned char engineMarker[Et_EngineMagicSize + 2] = {
    0xf0, 0x9f, 's', 't', 'o', 'w', 'C', 'a',        's',
    'k',  ':',  'e', 'n', 'g', 'i', 'n', EngineCode, 0};

/* Reads the first size bytes of a volatile marker object. */
std::string ReadMarker(const volatile unsigned char *marker, size_t size)
{
    std::string magic(size, '\0');
    for (size_t i = 0; i < size; i++) {
        magic[i] = static_cast<char>(marker[i]);
    }
    return magic;
}

} // namespace

std::string Et_EngineMagic()
{
    return ReadMarker(engineMarker, Et_EngineMagicSize);
}

std::string Et_WrapMagic() { return ReadMarker(wrapMarker, Et_WrapMagicSize); }

bool Et_MarkedWrapped()
{
    return wrapMarker[Et_WrapMagicSize] == Et_WrapStateWrapped;
}
