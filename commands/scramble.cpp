/*
 * scramble.cpp --
 *
 *	::stowcask::encrypt and ::stowcask::decrypt: one self-inverse
 *	transform that combines each byte with the build's 14-byte key. It
 *	hides text from casual reading; it is not encryption.
 */

#include "commands/commands.h"

#include "scramble_key.h"

#include <array>
#include <cstring>

namespace {

/*
 * The key repeated over 112 bytes, a multiple of both its length and the
 * width of vector registers, so the transform runs block by block without
 * a division per byte.
 */
constexpr size_t PatternLength = 112;
static_assert(PatternLength % sizeof ScrambleKey == 0);

constexpr std::array<unsigned char, PatternLength> Pattern = [] {
    std::array<unsigned char, PatternLength> pattern{};
    for (size_t i = 0; i < PatternLength; i++) {
        pattern[i] = ScrambleKey[i % sizeof ScrambleKey];
    }
    return pattern;
}();

} // namespace

void Et_Scramble(unsigned char *bytes, size_t length)
{
    size_t i = 0;
    for (; i + PatternLength <= length; i += PatternLength) {
        for (size_t j = 0; j < PatternLength; j++) {
            bytes[i + j] ^= Pattern[j];
        }
    }
    for (size_t j = 0; i < length; i++, j++) {
        bytes[i] ^= Pattern[j];
    }
}

namespace {

/*
 * Scrambles the command's one argument into a new byte array. The key
 * position is the byte's offset within this argument.
 */
int Scramble(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "string_to_encrypt");
        return TCL_ERROR;
    }
    Tcl_Size length;
    const unsigned char *bytes = tclengine::GetBytes(interp, objv[1], &length);
    if (bytes == nullptr) {
        return TCL_ERROR;
    }
    auto *copy = reinterpret_cast<unsigned char *>(
        Tcl_Alloc(length ? length : 1));
    std::memcpy(copy, bytes, length);
    Et_Scramble(copy, static_cast<size_t>(length));
    Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(copy, length));
    Tcl_Free(reinterpret_cast<char *>(copy));
    return TCL_OK;
}

} // namespace

int Et_EncryptCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Scramble(interp, objc, objv);
}

int Et_DecryptCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Scramble(interp, objc, objv);
}
