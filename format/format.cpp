/*
 * format.cpp --
 *
 *	The formatting engine Et_FormatCore: directive parsing, the
 *	conversion and escape tables, the integer, string, quoting, character
 *	and bookkeeping conversions, and the padding of every directive's
 *	text. The floating-point conversions live in float.cpp, the front ends
 *	in frontends.cpp.
 */

#include "format/engine.h"

#include <array>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

/*
 * The conversion table, searched from its first row for the conversion
 * character of a directive.
 */
constexpr const char *DIGITS10 = "0123456789";

constexpr std::array<FormatConversion, 21> conversionTable = {{
    {'d', 10, DIGITS10, true, nullptr, FormatKind::Integer},
    {'s', 0, nullptr, false, nullptr, FormatKind::String},
    {'q', 0, nullptr, false, nullptr, FormatKind::Quoted},
    {'z', 0, nullptr, false, nullptr, FormatKind::OwnedString},
    {'c', 0, nullptr, false, nullptr, FormatKind::Character},
    {'o', 8, "01234567", false, "0", FormatKind::Integer},
    {'u', 10, DIGITS10, false, nullptr, FormatKind::Integer},
    {'x', 16, "0123456789abcdef", false, "x0", FormatKind::Integer},
    {'X', 16, "0123456789ABCDEF", false, "X0", FormatKind::Integer},
    {'r', 10, DIGITS10, false, nullptr, FormatKind::Ordinal},
    {'f', 0, nullptr, true, nullptr, FormatKind::Fixed},
    {'e', 0, "e", true, nullptr, FormatKind::Exponent},
    {'E', 0, "E", true, nullptr, FormatKind::Exponent},
    {'g', 0, "e", true, nullptr, FormatKind::General},
    {'G', 0, "E", true, nullptr, FormatKind::General},
    {'i', 10, DIGITS10, true, nullptr, FormatKind::Integer},
    {'n', 0, nullptr, false, nullptr, FormatKind::Count},
    {'%', 0, nullptr, false, nullptr, FormatKind::Percent},
    {'b', 2, "01", false, "b0", FormatKind::Integer},
    {'p', 10, DIGITS10, false, nullptr, FormatKind::Integer},
    {'\'', 0, nullptr, false, nullptr, FormatKind::LiteralChar},
}};

/*
 * Index from a byte to the first table row holding it (1-based, 0 for
 * none), computed from the table at compile time so that the lookup gives
 * the same row as a search from the top.
 */
constexpr std::array<unsigned char, 256> conversionIndex = [] {
    std::array<unsigned char, 256> index{};
    for (std::size_t i = conversionTable.size(); i-- > 0;) {
        index[static_cast<unsigned char>(conversionTable[i].character)] =
            static_cast<unsigned char>(i + 1);
    }
    return index;
}();

/*
 * The escape table of %q: 0 copies the byte, 1 writes a backslash and
 * three octal digits, any other entry writes a backslash and that
 * character. Bytes from 0x80 up are copied: interpreter strings are UTF-8,
 * and escaping the bytes one by one would break their characters.
 */
constexpr unsigned char ESC_COPY = 0;
constexpr unsigned char ESC_OCTAL = 1;

constexpr std::array<unsigned char, 256> escapeTable = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; c++) {
        if (c == 0x7F || (c >= 0x01 && c < 0x20) || c == '{' || c == '}') {
            table[c] = ESC_OCTAL;
        } else {
            table[c] = ESC_COPY;
        }
    }
    for (unsigned char c : std::string_view("\"$[\\]")) {
        table[c] = c;
    }
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    return table;
}();

/*
 * Bytes written for each input byte by %q, derived from the escape table.
 */
constexpr std::array<unsigned char, 256> escapeSize = [] {
    std::array<unsigned char, 256> size{};
    for (int c = 0; c < 256; c++) {
        size[c] = escapeTable[c] == ESC_COPY    ? 1
                  : escapeTable[c] == ESC_OCTAL ? 4
                                                : 2;
    }
    return size;
}();

/*
 * The constant run of spaces that padding is taken from.
 */
constexpr char spaces[ET_SPACE_RUN + 1] =
    "                                                            "
    "                                                            ";
static_assert(sizeof(spaces) == ET_SPACE_RUN + 1);

/*
 * Owns the heap block of a %q text that does not fit the work buffer and
 * releases it when the directive is finished.
 */
class TclBlock {
public:
    TclBlock() = default;
    TclBlock(const TclBlock &) = delete;
    TclBlock &operator=(const TclBlock &) = delete;
    ~TclBlock()
    {
        if (block != nullptr) {
            Tcl_Free(block);
        }
    }
    char *Allocate(std::size_t size)
    {
        block = static_cast<char *>(Tcl_Alloc(static_cast<unsigned>(size)));
        return block;
    }

private:
    char *block = nullptr;
};

/*
 * Passes text to the sink and keeps the count of characters output. A
 * piece that would take the count past ET_TEXT_MAX ends the process
 * before the sink sees it.
 */
struct Output {
    FormatSink sink;
    void *context;
    int count;

    void Put(const char *text, std::size_t length)
    {
        if (length > ET_TEXT_MAX - static_cast<std::size_t>(count)) {
            Et_FormatTooLong(static_cast<std::size_t>(count) + length);
        }
        sink(context, text, static_cast<int>(length));
        count += static_cast<int>(length);
    }
    void Spaces(int n)
    {
        while (n > 0) {
            int piece = n < ET_SPACE_RUN ? n : ET_SPACE_RUN;
            Put(spaces, piece);
            n -= piece;
        }
    }
};

/*
 *----------------------------------------------------------------------
 *
 * PutDigits --
 *
 *	Writes the digits of 'value' in base 'Base' right to left, ending
 *	just before 'end'. At least one digit is written.
 *
 * Results:
 *	Pointer to the first digit written.
 *
 *----------------------------------------------------------------------
 */

template <unsigned Base, typename Unsigned>
char *PutDigits(char *end, Unsigned value, const char *digits)
{
    do {
        *--end = digits[value % Base];
        value /= Base;
    } while (value != 0);
    return end;
}

template <typename Unsigned>
char *PutDigitsIn(char *end, Unsigned value, unsigned base, const char *digits)
{
    switch (base) {
    case 16: return PutDigits<16>(end, value, digits);
    case 8: return PutDigits<8>(end, value, digits);
    case 2: return PutDigits<2>(end, value, digits);
    default: return PutDigits<10>(end, value, digits);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * FormatInteger --
 *
 *	Builds the text of an integer or ordinal directive from right to
 *	left, ending at 'end' (the end of the work buffer).
 *
 * Results:
 *	Pointer to the start of the text; it runs up to 'end'.
 *
 * Side effects:
 *	Under the zero flag the directive's precision is raised to fill
 *	the width.
 *
 *----------------------------------------------------------------------
 */

char *FormatInteger(char *end, std::uint64_t magnitude, char sign,
                    const FormatConversion &row, FormatDirective &dir)
{
    char *p = end;

    if (dir.zero) {
        int fill = dir.width - (sign != 0 ? 1 : 0);
        if (dir.precision < fill) {
            dir.precision = fill;
        }
    }
    if (row.kind == FormatKind::Ordinal) {
        unsigned lastTwo = static_cast<unsigned>(magnitude % 100);
        unsigned last = lastTwo % 10;
        const char *suffix = "th";
        if (last >= 1 && last <= 3 && (lastTwo < 11 || lastTwo > 13)) {
            suffix = last == 1 ? "st" : last == 2 ? "nd" : "rd";
        }
        *--p = suffix[1];
        *--p = suffix[0];
    }
    if (magnitude <= UINT32_MAX) {
        p = PutDigitsIn(p, static_cast<std::uint32_t>(magnitude), row.base,
                        row.digits);
    } else {
        p = PutDigitsIn(p, magnitude, row.base, row.digits);
    }
    while (end - p < dir.precision) {
        *--p = '0';
    }
    if (sign != 0) {
        *--p = sign;
    }
    if (dir.alternate && row.prefix != nullptr && *p != row.prefix[0]) {
        for (const char *q = row.prefix; *q != '\0'; q++) {
            *--p = *q;
        }
    }
    return p;
}

/*
 * Bytes at which the copying scan of %q stops: the NUL and every byte that
 * is written as an escape.
 */
constexpr std::array<bool, 256> quoteStop = [] {
    std::array<bool, 256> stop{};
    for (int c = 0; c < 256; c++) {
        stop[c] = c == 0 || escapeTable[c] != ESC_COPY;
    }
    return stop;
}();

/*
 * Writes the escape for byte 'c' (one the table does not copy) at 'out'.
 * Returns the position after it.
 */
char *PutEscape(char *out, unsigned char c)
{
    unsigned char e = escapeTable[c];
    out[0] = '\\';
    if (e == ESC_OCTAL) {
        out[1] = static_cast<char>('0' + (c >> 6));
        out[2] = static_cast<char>('0' + ((c >> 3) & 7));
        out[3] = static_cast<char>('0' + (c & 7));
        return out + 4;
    }
    out[1] = static_cast<char>(e);
    return out + 2;
}

/*
 *----------------------------------------------------------------------
 *
 * QuoteText --
 *
 *	Builds the %q escaping of 'string', followed by a NUL; with a
 *	precision, only as much of it as the precision keeps. The text
 *	goes to the work buffer when it fits there with its NUL; otherwise
 *	the bytes needed are added up and the text is built in a heap block
 *	of exactly that size, owned by 'block'. Runs of bytes that are
 *	copied unchanged are moved in one piece, and the work buffer is
 *	filled directly as long as the text fits, so that the common case
 *	reads the string once.
 *
 * Results:
 *	The text; its length is stored at *lengthPtr.
 *
 * Side effects:
 *	May allocate the heap block. Ends the process through
 *	Et_FormatTooLong when the text would be longer than ET_TEXT_MAX.
 *
 *----------------------------------------------------------------------
 */

char *QuoteText(const unsigned char *string, int precision, char *work,
                TclBlock &block, std::size_t *lengthPtr)
{
    if (precision >= 0) {
        /*
         * Only the first 'precision' bytes are wanted (at most
         * ET_PRECISION_CAP):
         * build those, and the rest of an escape they cut, in the work
         * buffer, however long the string is.
         */

        char *out = work;
        for (const unsigned char *p = string;
             *p != '\0' && out - work < precision; p++) {
            if (quoteStop[*p]) {
                out = PutEscape(out, *p);
            } else {
                *out++ = static_cast<char>(*p);
            }
        }
        *out = '\0';
        *lengthPtr = static_cast<std::size_t>(out - work);
        return work;
    }

    char *start = work;
    char *out = work;
    const unsigned char *p = string;
    bool bounded = true;

    for (;;) {
        const unsigned char *run = p;
        while (!quoteStop[*p]) {
            p++;
        }
        std::size_t n = static_cast<std::size_t>(p - run);
        std::size_t stopSize = *p != '\0' ? escapeSize[*p] : 0;
        if (bounded
            && static_cast<std::size_t>(out - start) + n + stopSize + 1
                   > static_cast<std::size_t>(ET_WORK_SIZE)) {
            /*
             * The text and its NUL need more than the work buffer: move
             * what was written so far into a heap block of the exact size.
             */

            std::size_t needed = static_cast<std::size_t>(out - start) + 1;
            for (const unsigned char *q = run; *q != '\0'; q++) {
                needed += escapeSize[*q];
            }
            if (needed - 1 > ET_TEXT_MAX) {
                Et_FormatTooLong(needed - 1);
            }
            char *heap = block.Allocate(needed);
            std::memcpy(heap, start, static_cast<std::size_t>(out - start));
            out = heap + (out - start);
            start = heap;
            bounded = false;
        }
        std::memcpy(out, run, n);
        out += n;
        if (*p == '\0') {
            break;
        }
        out = PutEscape(out, *p++);
    }
    *out = '\0';
    *lengthPtr = static_cast<std::size_t>(out - start);
    return start;
}

/*
 * Reads a run of decimal digits at *pPtr, moving past it. The value
 * saturates well above the caps, so that a long run cannot overflow.
 */
int ReadNumber(const char **pPtr)
{
    const char *p = *pPtr;
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        if (n < ET_NUMBER_SATURATION) {
            n = n * 10 + (*p - '0');
        }
        p++;
    }
    *pPtr = p;
    return n;
}

/*
 * The magnitude of a '*' width or precision, saturated like ReadNumber so
 * that the most negative int is safe.
 */
int Magnitude(int value)
{
    long long m = value < 0 ? -static_cast<long long>(value) : value;
    return m > ET_NUMBER_SATURATION ? ET_NUMBER_SATURATION
                                    : static_cast<int>(m);
}

/*
 * No prefix of the table is longer than the room the limits keep for it.
 */
static_assert([] {
    for (const FormatConversion &row : conversionTable) {
        if (row.prefix != nullptr
            && std::string_view(row.prefix).size()
                   > static_cast<std::size_t>(ET_PREFIX_MAX)) {
            return false;
        }
    }
    return true;
}());

/*
 * A width or precision at *pPtr, moving past it: '*' takes it from args
 * (whether it was negative in *negative), else the digits; cut to cap.
 */
int ReadAmount(const char **pPtr, va_list *args, int cap, bool *negative)
{
    int n;
    if (**pPtr == '*') {
        int value = va_arg(*args, int);
        *negative = value < 0;
        n = Magnitude(value);
        (*pPtr)++;
    } else {
        n = ReadNumber(pPtr);
    }
    return n > cap ? cap : n;
}

/*
 *----------------------------------------------------------------------
 *
 * ReadDirective --
 *
 *	Reads the flags, width, precision and long marker of a directive at
 *	'p' (just after its '%') into 'dir', taking '*' values from 'args'.
 *	Width and precision are cut to their caps.
 *
 * Results:
 *	The position after them: the conversion character, or the end.
 *
 *----------------------------------------------------------------------
 */

const char *ReadDirective(const char *p, va_list *args, FormatDirective &dir)
{
    for (;; p++) {
        switch (*p) {
        case ' ': dir.space = true; continue;
        case '#': dir.alternate = true; continue;
        case '+': dir.plus = true; continue;
        case '-': dir.left = true; continue;
        case '0': dir.zero = true; continue;
        case '=': dir.centre = true; continue;
        }
        break;
    }
    if (dir.centre) {
        dir.left = false;
    }
    bool negative = false;
    dir.width = ReadAmount(&p, args, ET_WIDTH_CAP, &negative);
    if (negative) {
        dir.left = true;
    }
    if (*p == '.') {
        p++;
        dir.precision = ReadAmount(&p, args, ET_PRECISION_CAP, &negative);
    }
    if (*p == 'l') {
        p++;
    }
    return p;
}

/*
 * The text of one directive: where it is, how long, and the string to
 * release with Tcl_Free once it is out (%z), or null.
 */
struct DirectiveText {
    const char *text;
    std::size_t length = 0;
    char *owned = nullptr;
};

/*
 *----------------------------------------------------------------------
 *
 * ConvertDirective --
 *
 *	Produces the text of a directive of the conversion 'conv', taking
 *	its argument from 'args'. Texts that are built go into 'work'
 *	(ET_WORK_SIZE bytes) or, for a long %q, into 'quoteBlock'. %' takes
 *	its character from the format at *pPtr and moves past it.
 *
 * Results:
 *	False when the format ends right after %' (the directive is then
 *	cut off by the end); true with the text in *result otherwise.
 *
 * Side effects:
 *	%n stores the count so far and drops the width. Under the zero flag
 *	an integer's precision is raised to fill the width.
 *
 *----------------------------------------------------------------------
 */

bool ConvertDirective(const FormatConversion &conv, FormatDirective &dir,
                      const char **pPtr, va_list *args, int count, char *work,
                      TclBlock &quoteBlock, DirectiveText *result)
{
    char *const workEnd = work + ET_WORK_SIZE;
    const char *text = work;
    std::size_t length = 0;

    switch (conv.kind) {
    case FormatKind::Integer:
    case FormatKind::Ordinal: {
        std::uint64_t magnitude;
        char sign = 0;
        if (conv.character == 'p') {
            magnitude = reinterpret_cast<std::uintptr_t>(va_arg(*args, void *));
        } else {
            int value = va_arg(*args, int);
            if (conv.isSigned && value < 0) {
                sign = '-';
                magnitude = 0u - static_cast<std::uint32_t>(value);
            } else {
                magnitude = static_cast<std::uint32_t>(value);
                if (conv.isSigned) {
                    sign = dir.plus ? '+' : dir.space ? ' ' : 0;
                }
            }
        }
        text = FormatInteger(workEnd, magnitude, sign, conv, dir);
        length = static_cast<std::size_t>(workEnd - text);
        break;
    }
    case FormatKind::OwnedString:
    case FormatKind::String: {
        const char *s = va_arg(*args, const char *);
        if (s == nullptr) {
            s = "(null)";
        } else if (conv.kind == FormatKind::OwnedString) {
            result->owned = const_cast<char *>(s);
        }
        text = s;
        if (dir.precision < 0) {
            length = std::strlen(s);
        } else {
            const void *nul = std::memchr(
                s, '\0', static_cast<std::size_t>(dir.precision));
            length = nul != nullptr ? static_cast<std::size_t>(
                         static_cast<const char *>(nul) - s)
                                    : static_cast<std::size_t>(dir.precision);
        }
        break;
    }
    case FormatKind::Quoted: {
        const char *s = va_arg(*args, const char *);
        if (s == nullptr) {
            text = "(NULL)";
            length = 6;
        } else {
            text = QuoteText(reinterpret_cast<const unsigned char *>(s),
                             dir.precision, work, quoteBlock, &length);
        }
        if (dir.precision >= 0
            && static_cast<std::size_t>(dir.precision) < length) {
            length = static_cast<std::size_t>(dir.precision);
        }
        break;
    }
    case FormatKind::Character:
    case FormatKind::LiteralChar: {
        char ch;
        if (conv.kind == FormatKind::Character) {
            ch = static_cast<char>(va_arg(*args, int));
        } else {
            if (**pPtr == '\0') {
                return false;
            }
            ch = *(*pPtr)++;
        }
        length = dir.precision < 0 ? 1
                                   : static_cast<std::size_t>(dir.precision);
        std::memset(work, ch, length);
        break;
    }
    case FormatKind::Fixed:
    case FormatKind::Exponent:
    case FormatKind::General: {
        double value = va_arg(*args, double);
        char letter = conv.digits != nullptr ? conv.digits[0] : 'e';
        length = static_cast<std::size_t>(
            Et_FormatFloat(work, value, dir, conv.kind, letter));
        break;
    }
    case FormatKind::Count:
        *va_arg(*args, int *) = count;
        dir.width = 0;
        break;
    case FormatKind::Percent:
        text = "%";
        length = 1;
        break;
    }
    result->text = text;
    result->length = length;
    return true;
}

/*
 * Passes a directive's text to the output, padded with spaces to its
 * width: before it, after it (the '-' flag) or around it (the '=' flag,
 * the odd space after), then releases what %z handed over.
 */
void PutPadded(Output &out, FormatDirective &dir, const DirectiveText &piece)
{
    std::size_t length = piece.length;
    if (!dir.left && length < static_cast<std::size_t>(dir.width)) {
        int shortfall = dir.width - static_cast<int>(length);
        if (dir.centre) {
            shortfall /= 2;
            dir.width -= shortfall;
            dir.left = true;
        }
        out.Spaces(shortfall);
    }
    if (length > 0) {
        out.Put(piece.text, length);
    }
    if (piece.owned != nullptr) {
        Tcl_Free(piece.owned);
    }
    if (dir.left && length < static_cast<std::size_t>(dir.width)) {
        out.Spaces(dir.width - static_cast<int>(length));
    }
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_FormatTooLong --
 *
 *	Refuses a formatted text longer than ET_TEXT_MAX: neither the
 *	engine's count, nor its sinks, nor a Tcl value can hold it. Memory
 *	running out ends the process through Tcl's panic; so does this.
 *
 * Results:
 *	Does not return.
 *
 *----------------------------------------------------------------------
 */

void Et_FormatTooLong(std::size_t bytes)
{
    char message[120];
    std::snprintf(message, sizeof message,
                  "formatted text of %llu bytes is"
                  " longer than the %llu bytes a Tcl string holds",
                  static_cast<unsigned long long>(bytes),
                  static_cast<unsigned long long>(ET_TEXT_MAX));
    Tcl_Panic("%s", message);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_FormatCore --
 *
 *	Formats 'format' with the arguments in 'args' and passes the text,
 *	piece by piece and in order, to 'sink' with 'context'.
 *
 * Results:
 *	The number of characters passed to the sink, or -1 when the format
 *	ends in a lone '%' (which is still output).
 *
 * Side effects:
 *	%n stores the count so far; %z releases its argument with Tcl_Free.
 *
 *----------------------------------------------------------------------
 */

int Et_FormatCore(FormatSink sink, void *context, const char *format,
                  va_list args)
{
    char work[ET_WORK_SIZE];
    Output out{sink, context, 0};
    const char *p = format;
    va_list ap;
    va_copy(ap, args);

    while (*p != '\0') {
        if (*p != '%') {
            const char *start = p;
            while (*p != '\0' && *p != '%') {
                p++;
            }
            out.Put(start, static_cast<std::size_t>(p - start));
            continue;
        }
        p++;
        if (*p == '\0') {
            out.Put("%", 1);
            va_end(ap);
            return -1;
        }

        FormatDirective dir;
        p = ReadDirective(p, &ap, dir);
        if (*p == '\0') {
            /*
             * The format ends inside the directive.
             */

            out.Put("%", 1);
            break;
        }

        unsigned char c = static_cast<unsigned char>(*p++);
        int row = conversionIndex[c];
        if (row == 0) {
            /*
             * Unrecognised: the directive prints as '%' and its
             * conversion character. Its width adds no padding.
             */

            char text[2] = {'%', static_cast<char>(c)};
            out.Put(text, 2);
            continue;
        }

        TclBlock quoteBlock;
        DirectiveText piece{work};
        if (!ConvertDirective(conversionTable[row - 1], dir, &p, &ap, out.count,
                              work, quoteBlock, &piece)) {
            /*
             * The format ends right after the quote of %': treated like
             * a directive cut off by the end.
             */

            out.Put("%", 1);
            break;
        }
        PutPadded(out, dir, piece);
    }
    va_end(ap);
    return out.count;
}
