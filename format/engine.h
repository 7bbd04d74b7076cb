/*
 * engine.h --
 *
 *	Declarations shared by the pieces of the formatting engine: the
 *	conversion table row, the state of one directive, the entry point of
 *	the floating-point conversions, and the growing string and sinks of
 *	the front ends. Not part of the public interface; format.h is.
 */

#ifndef STOWCASK_FORMAT_ENGINE_H
#define STOWCASK_FORMAT_ENGINE_H

#include "format/format.h"

#include <cstddef>

/*
 * Sizes and limits of the engine. The text of one directive is built in a
 * work buffer on the stack of every call. A width or precision asked for
 * beyond its cap is cut to the cap (the engine's stated behaviour), and
 * the caps keep the longest text of every kind of directive inside the
 * buffer, as the assertions below derive:
 *  - an integer: its digits filled with zeros up to the width (after the
 *    sign) or up to the precision, then the sign and the alternate prefix
 *    ("0x");
 *  - %q with a precision: the bytes the precision keeps, the rest of an
 *    escape it cuts (an escape is at most "\ooo") and a NUL;
 *  - a repeated %c: precision bytes;
 *  - a floating-point number: its width with zeros, or its digits (their
 *    own bound, in float.cpp).
 * Widths and precisions written in the format saturate at
 * ET_NUMBER_SATURATION, above the caps, so that reading one cannot
 * overflow.
 */
constexpr int ET_WORK_SIZE = 1000;
constexpr int ET_WIDTH_CAP = 990;
constexpr int ET_PRECISION_CAP = 960;
constexpr int ET_SIGN_SIZE = 1;  /* '-', '+' or ' ' */
constexpr int ET_PREFIX_MAX = 2; /* "0x", "0X", "0b", "0" */
constexpr int ET_ESCAPE_MAX = 4; /* "\ooo" */
constexpr int ET_INTEGER_TEXT_MAX = (ET_WIDTH_CAP
                                             > ET_PRECISION_CAP + ET_SIGN_SIZE
                                         ? ET_WIDTH_CAP
                                         : ET_PRECISION_CAP + ET_SIGN_SIZE)
                                    + ET_PREFIX_MAX;
constexpr int ET_QUOTED_TEXT_MAX = (ET_PRECISION_CAP - 1) + ET_ESCAPE_MAX + 1;
static_assert(
    ET_INTEGER_TEXT_MAX <= ET_WORK_SIZE,
    "a zero-filled integer with sign and prefix fits the work buffer");
static_assert(ET_QUOTED_TEXT_MAX <= ET_WORK_SIZE,
              "%q cut by a precision, with its last escape and NUL, fits");
static_assert(ET_PRECISION_CAP <= ET_WIDTH_CAP,
              "a repeated %c and a zero-filled number fit as the width does");
constexpr int ET_NUMBER_SATURATION = 100000;
static_assert(ET_NUMBER_SATURATION > ET_WIDTH_CAP
                  && ET_NUMBER_SATURATION > ET_PRECISION_CAP,
              "a saturated width or precision is still cut to its cap");
static_assert(ET_NUMBER_SATURATION <= (2147483647 - 9) / 10,
              "one more digit after the saturation does not overflow an int");

/* The longest run of spaces padding writes at once. */
constexpr int ET_SPACE_RUN = 120;
/* The front ends' own area on the stack, before a heap block is taken. */
constexpr int ET_BUFFER_BASE = 200;

/*
 * What a conversion character does.
 */
enum class FormatKind : unsigned char {
    Integer,
    String,
    Quoted,
    OwnedString,
    Character,
    Ordinal,
    Fixed,
    Exponent,
    General,
    Count,
    Percent,
    LiteralChar
};

/*
 * One row of the conversion table. For integer kinds 'digits' holds the
 * digit characters indexed by digit value; for the exponent and general
 * kinds it holds the exponent letter. The alternate prefix is stored
 * reversed, in the order it is written while integer text is built from
 * right to left.
 */
struct FormatConversion {
    char character;
    unsigned char base;
    const char *digits;
    bool isSigned;
    const char *prefix;
    FormatKind kind;
};

/*
 * The state of the directive being processed. Everything starts afresh at
 * each directive.
 */
struct FormatDirective {
    bool space = false;
    bool alternate = false;
    bool plus = false;
    bool left = false;
    bool zero = false;
    bool centre = false;
    int width = 0;
    int precision = -1; /* -1 when not given. */
};

/*
 * The growing string behind Et_FormatAlloc and Et_FormatAllocV. After each
 * append text[used] is NUL and used + 1 <= capacity.
 */
struct FormatBuffer {
    char *base;           /* The front end's own 200-byte area. */
    char *text;           /* Current storage: base, or a heap block. */
    std::size_t used;     /* Bytes stored, without the NUL. */
    std::size_t capacity; /* Bytes available at text. */
};

/*
 * The longest text a formatting call may produce: its count and the
 * sink's lengths are ints, and Tcl's values hold no more.
 */
constexpr std::size_t ET_TEXT_MAX = 2147483647;

/*
 * Ends the process through Tcl's panic when a formatted text would be
 * longer than ET_TEXT_MAX ('bytes' is how long it would be, or at least).
 */
[[noreturn]] void Et_FormatTooLong(std::size_t bytes);

/*
 * Floating-point conversion (float.cpp). Writes the text of one %f, %e,
 * %E, %g or %G directive at the start of 'buffer' (ET_WORK_SIZE bytes) and
 * returns its length. 'letter' is the exponent letter of the row ('e' is
 * used for the fixed kind when it falls back to the exponent layout).
 */
int Et_FormatFloat(char *buffer, double value, const FormatDirective &dir,
                   FormatKind kind, char letter);

/*
 * Takes the next decimal digit off a value normalised to [0,10); after 16
 * digits only '0' comes back and the value is left alone.
 */
char Et_FormatNextDigit(double *valuePtr, int *countPtr);

/*
 * Sinks of the front ends (frontends.cpp).
 */
void Et_FormatBufferAppend(void *context, const char *text, int length);
void Et_FormatDStringAppend(void *context, const char *text, int length);

#endif /* STOWCASK_FORMAT_ENGINE_H */
