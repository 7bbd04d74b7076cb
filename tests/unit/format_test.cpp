/*
 * format_test.cpp --
 *
 *	Tests of the formatting engine's scanning, integer, string, quoting,
 *	character and bookkeeping conversions, its padding, and its front
 *	ends.
 */

#include "format/engine.h"
#include "format/format.h"

#include "common/tclengine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Tests the formatting engine from its scanner up to the functions built on it. Format and Pieces
// drive Et_FormatCore through two sinks, one joining the output and one keeping each piece apart,
// and tables compare the results. Later tests call the front ends that return an allocated string,
// append to a Tcl string or object, set a result or evaluate a script; these run under FormatTcl,
// which initialises Tcl first. On Linux, a last test feeds strings of gigabytes to the engine and
// the front ends and expects the process to end.
void AppendSink(void *context, const char *text, int length)
{
    static_cast<std::string *>(context)->append(text, length);
}

// Stores every sink call as its own element, so tests can see where the engine splits its output.
// The context must point to a vector of strings, as the cast is unchecked.
void RecordSink(void *context, const char *text, int length)
{
    static_cast<std::vector<std::string> *>(context)->emplace_back(text,
                                                                   length);
}

// The result is the character count, or -1 when the format ends directly after a percent sign; the
// text is filled in either case.
struct Formatted {
    std::string text;
    int result;
};

// Keeps the engine's return value beside the text instead of comparing them, because the -1 cases
// still produce output.
Formatted Format(const char *format, ...)
{
    Formatted out{{}, 0};
    va_list args;
    va_start(args, format);
    out.result = Et_FormatCore(AppendSink, &out.text, format, args);
    va_end(args);
    return out;
}

std::vector<std::string> Pieces(const char *format, ...)
{
    std::vector<std::string> pieces;
    va_list args;
    va_start(args, format);
    Et_FormatCore(RecordSink, &pieces, format, args);
    va_end(args);
    return pieces;
}

/*
 * Takes ownership of a string from Tcl_Alloc.
 */
std::string Adopt(char *text)
{
    // The copy has to be made before the block is freed.
    std::string s(text);
    Tcl_Free(text);
    return s;
}

std::string Spaces(int n)
{
    return std::string(static_cast<std::size_t>(n), ' ');
}

struct IntCase {
    const char *format;
    int value;
    const char *expected;
};

// The value may be null, which the engine prints as a placeholder text.
struct StringCase {
    const char *format;
    const char *value;
    const char *expected;
};

} // namespace

TEST(FormatScan, TextAndTruncatedDirectives)
{
    struct Case {
        const char *format;
        const char *expected;
        int result;
    };
    // A lone percent at the end yields -1, but a directive cut off later prints just "%" and
    // counts normally. An unknown letter is printed after a percent with its flags dropped. In
    // "%lld" one l is consumed and the second is the unknown letter, leaving "%l" followed by a
    // plain "d".
    const Case cases[] = {
        {"", "", 0},
        {"plain text", "plain text", 10},
        {"%", "%", -1},
        {"abc%", "abc%", -1},
        {"%%%", "%%", -1},
        {"%-", "%", 1},
        {"ab%5", "ab%", 3},
        {"%#.", "%", 1},
        {"%+08.3l", "%", 1},
        {"ab%'", "ab%", 3}, /* Quote as the last character. */
        {"%y", "%y", 2},
        {"%-#08.3y|", "%y|", 3}, /* Flags and width add nothing. */
        {"%lld", "%ld", 3},
    };
    for (const Case &c : cases) {
        // No arguments are passed, so the table must not hold a directive that reads one.
        Formatted out = Format(c.format);
        EXPECT_EQ(out.text, c.expected) << c.format;
        EXPECT_EQ(out.result, c.result) << c.format;
    }
}

TEST(FormatScan, PiecesReachTheSinkInOrderWithoutEmptyCalls)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Pieces(""), V{});
    EXPECT_EQ(Pieces("no directives at all"), V{"no directives at all"});
    // The empty string for %s causes no sink call, so nothing appears after "cd".
    EXPECT_EQ(Pieces("ab%dcd%s", 5, ""), (V{"ab", "5", "cd"}));
    // Centring "ab" in 5 leaves three spaces: one goes left and two go right, the odd one always
    // on the right.
    EXPECT_EQ(Pieces("%=5s|", "ab"), (V{" ", "ab", "  ", "|"}));
    // Padding goes out in runs of at most 120 spaces, so 250 arrives as 120, 120 and 10.
    EXPECT_EQ(Pieces("%250s", ""), (V{Spaces(120), Spaces(120), Spaces(10)}));
    EXPECT_EQ(Pieces("%-250s", "x"),
              (V{"x", Spaces(120), Spaces(120), Spaces(9)}));
}

TEST(FormatScan, UnrecognisedDirectiveTakesNoArgument)
{
    // Were %y to consume an argument, the 5 would be gone before %d is reached.
    EXPECT_EQ(Format("%y%d", 5).text, "%y5");
    // The l modifier is accepted, yet both arguments are plain ints.
    EXPECT_EQ(Format("%ld|%li", 7, -7).text, "7|-7");
}

TEST(FormatInteger, Conversions)
{
    // Signs count towards a zero-filled width but prefixes do not: "%05d" of -42 is "-0042",
    // whereas "%#04x" of 15 is "0x000f". Unlike floats, integers keep their zero fill when
    // left-justified. Sign flags do nothing for unsigned conversions. For %r the precision
    // includes the suffix, so "%.5r" of 1 is "001st", and 11 to 13 take "th" also after a hundred.
    const IntCase cases[] = {
        {"%d", INT_MIN, "-2147483648"},
        {"%i", -7, "-7"},
        {"%d", 0, "0"},
        {"%u", -1, "4294967295"},
        {"%+d", 5, "+5"},
        {"% d", 5, " 5"},
        {"%+ d", 5, "+5"},
        {"%+u", 5, "5"},
        {"% x", 5, "5"},
        {"%o", -1, "37777777777"},
        {"%x", -1, "ffffffff"},
        {"%X", 0xBEEF, "BEEF"},
        {"%b", 0, "0"},
        {"%b", 10, "1010"},
        {"%#o", 8, "010"},
        {"%#o", 0, "0"},
        {"%#x", 255, "0xff"},
        {"%#x", 0, "0x0"},
        {"%#b", 5, "0b101"},
        {"%#X", 255, "0XFF"},
        {"%#d", 5, "5"},
        {"%05d", -42, "-0042"},
        {"%+05d", 42, "+0042"},
        {"% 05d", 42, " 0042"},
        {"%-05d|", 42, "00042|"},
        {"%=05d|", 42, "00042|"},
        {"%#04x", 15, "0x000f"},
        {"%#05o", 8, "00010"},
        {"%.5d", 42, "00042"},
        {"%.5d", -42, "-00042"},
        {"%.0d", 0, "0"},
        {"%8.3d", -7, "    -007"},
        {"%5d", 42, "   42"},
        {"%-5d|", 42, "42   |"},
        {"%=6d", 42, "  42  "},
        {"%=7d", 42, "  42   "},
        {"%1d", 12345, "12345"},
        {"%r", 1, "1st"},
        {"%r", 2, "2nd"},
        {"%r", 3, "3rd"},
        {"%r", 4, "4th"},
        {"%r", 11, "11th"},
        {"%r", 12, "12th"},
        {"%r", 13, "13th"},
        {"%r", 21, "21st"},
        {"%r", 22, "22nd"},
        {"%r", 23, "23rd"},
        {"%r", 101, "101st"},
        {"%r", 111, "111th"},
        {"%r", 112, "112th"},
        {"%r", 0, "0th"},
        {"%r", -1, "4294967295th"},
        {"%.5r", 1, "001st"},
        {"%05r", 2, "002nd"},
        {"%6r", 3, "   3rd"},
    };
    for (const IntCase &c : cases) {
        EXPECT_EQ(Format(c.format, c.value).text, c.expected) << c.format;
    }
}

TEST(FormatInteger, PointerPrintsItsValueInDecimal)
{
    int local = 0;
    void *p = &local;
    EXPECT_EQ(Format("%p", p).text,
              std::to_string(reinterpret_cast<std::uintptr_t>(p)));
    // The # flag adds no prefix to a pointer.
    EXPECT_EQ(Format("%#p", static_cast<void *>(nullptr)).text, "0");
    // The expected text is 2 to the 64th minus 1, so the check holds just for 64-bit pointers.
    if (sizeof(void *) == 8) {
        EXPECT_EQ(Format("%p", reinterpret_cast<void *>(UINTPTR_MAX)).text,
                  "18446744073709551615");
    }
}

TEST(FormatString, Conversions)
{
    // Strings are padded with spaces even under the 0 flag, and centring wins when = and - are
    // both written. Precision also cuts the placeholder for null, so "%.3s" gives "(nu".
    const StringCase cases[] = {
        {"%s", "abc", "abc"},       {"%5s", "ab", "   ab"},
        {"%-5s|", "ab", "ab   |"},  {"%05s", "ab", "   ab"},
        {"%=6s|", "ab", "  ab  |"}, {"%=5s|", "ab", " ab  |"},
        {"%=-5s|", "ab", " ab  |"}, {"%=1s", "abc", "abc"},
        {"%.2s", "abc", "ab"},      {"%.10s", "abc", "abc"},
        {"%.0s|", "abc", "|"},      {"%4.0s|", "abc", "    |"},
        {"%s", nullptr, "(null)"},  {"%.3s", nullptr, "(nu"},
        {"%z", nullptr, "(null)"},  {"%ls", "x", "x"},
    };
    for (const StringCase &c : cases) {
        EXPECT_EQ(Format(c.format, c.value).text, c.expected) << c.format;
    }
}

TEST(FormatString, StarWidthAndPrecision)
{
    EXPECT_EQ(Format("%*s|", 4, "ab").text, "  ab|");
    EXPECT_EQ(Format("%*s|", -6, "ab").text, "ab    |");
    // A negative star width overrides centring, unlike a minus written as a flag.
    EXPECT_EQ(Format("%=*s|", -6, "ab").text, "ab    |");
    // A negative star precision counts by its magnitude: -2 keeps two characters, where C's printf
    // would ignore it.
    EXPECT_EQ(Format("%.*s|", -2, "abc").text, "ab|");
    EXPECT_EQ(Format("%*.*d|", 6, 3, 5).text, "   005|");
    // Left justification through a negative star keeps the zero fill for integers, giving 0007.
    EXPECT_EQ(Format("%0*d|", -4, 7).text, "0007|");
    // INT_MIN has no positive int counterpart, so plain negation would overflow. The width must
    // end up at the cap of 990: one digit and 989 spaces.
    EXPECT_EQ(Format("%*d|", INT_MIN, 1).text, "1" + Spaces(989) + "|");
}

TEST(FormatString, OwnedStringIsPrintedThenReleased)
{
    /*
     * The long string lies beyond the allocator's small-block pools, so
     * the sanitizer build sees both a late use and a missing release.
     */

    std::string longText(20000, 'z');
    // Each of these blocks is handed to %z exactly once, and that conversion releases it. The test
    // must neither free them nor use them again afterwards.
    char *small = Et_FormatAlloc("owned %d", 1);
    char *large = Et_FormatAlloc("%s", longText.c_str());
    char *empty = Et_FormatAlloc("%s", longText.c_str());

    EXPECT_EQ(Format("[%=10z]", small).text, "[ owned 1  ]");
    EXPECT_EQ(Format("%-5z", large).text, longText);
    // Precision 0 prints none of the long text, yet the block still has to be released.
    EXPECT_EQ(Format("[%3.0z]", empty).text, "[   ]");
}

TEST(FormatQuote, EscapeTable)
{
    // Width and precision count characters after escaping: "%.2q" of a brace cuts the escape \173
    // down to "\1", and "%6q" of a dollar sign adds four spaces to the two characters "\$". Braces
    // become octal escapes, so no bare brace is left in the output. Null prints in capitals here,
    // unlike with %s.
    const StringCase cases[] = {
        {"\"%q\"", "a\"b", "\"a\\\"b\""},
        {"%q", "{x}", "\\173x\\175"},
        {"%q", "$x[y]\\", "\\$x\\[y\\]\\\\"},
        {"%q", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {"%q", "\x01\x0b\x1f\x7f", "\\001\\013\\037\\177"},
        {"%q", "a b~|#%'^_`", "a b~|#%'^_`"},
        {"%q", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"%q", "\xff\x80", "\xff\x80"},
        {"%q", nullptr, "(NULL)"},
        {"%.2q", "{", "\\1"},
        {"%.0q|", "x", "|"},
        {"%6q", "$", "    \\$"},
        {"%-4q|", "\t", "\\t  |"},
    };
    for (const StringCase &c : cases) {
        EXPECT_EQ(Format(c.format, c.value).text, c.expected) << c.format;
    }
}

TEST(FormatQuote, EveryByteFollowsTheEscapeRules)
{
    // Byte 0 is left out because it ends the string. It would also match the terminator that
    // strchr searches along with the other characters.
    for (int c = 1; c < 256; c++) {
        const char in[2] = {static_cast<char>(c), '\0'};
        std::string expected;
        if (std::strchr("\"$[\\]", c) != nullptr) {
            expected = {'\\', static_cast<char>(c)};
        } else if (std::strchr("\b\t\n\f\r", c) != nullptr) {
            expected = {'\\',
                        "btnfr"[std::strchr("\b\t\n\f\r", c) - "\b\t\n\f\r"]};
        } else if (c < 0x20 || c == '{' || c == '}' || c == 0x7F) {
            // Three octal digits, from the top two bits and then three bits each: 0x7F splits into
            // 1, 7 and 7, giving \177.
            expected = {'\\', static_cast<char>('0' + (c >> 6)),
                        static_cast<char>('0' + ((c >> 3) & 7)),
                        static_cast<char>('0' + (c & 7))};
        } else {
            // Bytes from 0x80 up land here as well, so UTF-8 sequences pass through unchanged, and
            // so do bytes that are not valid UTF-8.
            expected = in;
        }
        EXPECT_EQ(Format("%q", in).text, expected) << "byte " << c;
    }
}

namespace {

std::string Repeat(const char *piece, int n)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        s += piece;
    }
    return s;
}

} // namespace

TEST(FormatQuote, TextsAroundTheWorkBufferSizePrintTheSame)
{
    /*
     * Quoted texts just below, at and far beyond the size the engine
     * builds in place print exactly; the long one lies beyond the
     * allocator's small-block pools, so the sanitizer build checks that
     * whatever the engine allocated for it is released.
     */
    const std::pair<std::string, std::string> cases[] = {
        {std::string(999, 'a'), std::string(999, 'a')},
        {std::string(1000, 'a'), std::string(1000, 'a')},
        {"aaa" + std::string(249, '{'), "aaa" + Repeat("\\173", 249)},
        {"aaaa" + std::string(249, '{'), "aaaa" + Repeat("\\173", 249)},
        {std::string(5000, '{'), Repeat("\\173", 5000)},
    };
    // The brace inputs are short, 252 and 253 bytes, and reach the boundary by escaping: 3 + 249 *
    // 4 = 999 and 4 + 249 * 4 = 1000.
    for (const auto &[input, expected] : cases) {
        EXPECT_EQ(Format("%q", input.c_str()).text, expected) << input.size();
    }
    std::string braces(5000, '{');
    // Six characters hold one whole escape and the first two of the next. The second directive
    // shows that the engine carries on correctly after the cut.
    EXPECT_EQ(Format("%.6q|%q", braces.c_str(), "]").text, "\\173\\1|\\]");
}

TEST(FormatCharacter, CharacterLiteralAndPercent)
{
    EXPECT_EQ(Format("%c", 65).text, "A");
    // Only the low byte of the int is used: 0x141 becomes 0x41, which is "A".
    EXPECT_EQ(Format("%c", 0x141).text, "A");
    // For characters, precision is a repeat count, and 0 prints nothing.
    EXPECT_EQ(Format("%.3c", 65).text, "AAA");
    EXPECT_EQ(Format("%.0c|", 65).text, "|");
    EXPECT_EQ(Format("%3c", 65).text, "  A");
    // Compared as a string of length 1, since a NUL counts as output like any other character.
    EXPECT_EQ(Format("%c", 0).text, std::string(1, '\0'));
    EXPECT_EQ(Format("%'x").text, "x");
    EXPECT_EQ(Format("%.4'-").text, "----");
    // Just the "a" belongs to the directive and is padded to 3; the "b" is ordinary text.
    EXPECT_EQ(Format("%3'ab").text, "  ab");
    EXPECT_EQ(Format("%''%d", 4).text, "'4");
    EXPECT_EQ(Format("%5%").text, "    %");
    // Precision 0 does not suppress the percent sign, unlike a character printed with %c.
    EXPECT_EQ(Format("%-3.0%|").text, "%  |");
}

TEST(FormatCount, StoresTheCountAndOutputsNothing)
{
    // Starting at -1 makes a store that never happens visible, as a count cannot be negative.
    int before = -1;
    int after = -1;
    // The first %n sees "ab" and stores 2, and its width adds no padding. The second sees "abc7
    // ", with the padding counted, and stores 6.
    Formatted out = Format("ab%5nc%-3d%n", &before, 7, &after);
    EXPECT_EQ(out.text, "abc7  ");
    EXPECT_EQ(before, 2);
    EXPECT_EQ(after, 6);
}

TEST(FormatCaps, WidthAndPrecisionAreCapped)
{
    EXPECT_EQ(Format("%1000d", 1).text, Spaces(989) + "1");
    // The number in the format is too large for an int, so the scanner has to reach the cap
    // without the sum overflowing.
    EXPECT_EQ(Format("%99999999999999999999d", 1).text, Spaces(989) + "1");
    EXPECT_EQ(Format("%*s", 5000, "a").text, Spaces(989) + "a");
    EXPECT_EQ(Format("%.2000d", 1).text, std::string(959, '0') + "1");
    EXPECT_EQ(Format("%0999d", 1).text, std::string(989, '0') + "1");
    // The prefix comes on top of the capped width, for 992 characters in all.
    EXPECT_EQ(Format("%#0999x", 1).text, "0x" + std::string(989, '0') + "1");
    // The sign lies within the width: 1 + 979 zeros + 10 digits = 990.
    EXPECT_EQ(Format("%-0999d", INT_MIN).text,
              "-" + std::string(979, '0') + "2147483648");
    EXPECT_EQ(Format("%.1000c", 'x').text, std::string(960, 'x'));
    EXPECT_EQ(Format("%.*'y", 5000).text, std::string(960, 'y'));
}

TEST(FormatBuffer, HoldsEverythingAppended)
{
    // Appends below, at and far beyond the base area: the text is always
    // what was appended, NUL-terminated, with room for it.
    char base[ET_BUFFER_BASE];
    // The text starts out empty in the caller's stack array and may move to allocated memory as it
    // grows.
    FormatBuffer buf{base, base, 0, ET_BUFFER_BASE};
    std::string text;
    for (const std::string &piece : {std::string(199, 'a'), std::string("b"),
                                     std::string(5000, 'c'), std::string()}) {
        Et_FormatBufferAppend(&buf, piece.data(),
                              static_cast<int>(piece.size()));
        text += piece;
        EXPECT_STREQ(buf.text, text.c_str());
        // Capacity includes the terminating NUL, hence the extra one.
        EXPECT_GE(buf.capacity, text.size() + 1);
    }
    // Memory from Tcl was taken only if the pointer has moved; the stack array must never reach
    // Tcl_Free.
    if (buf.text != base) {
        Tcl_Free(buf.text);
    }
}

namespace {

/*
 * Tests that make value objects or interpreters need the library's
 * subsystems initialised first.
 */
class FormatTcl : public testing::Test {
protected:
    // Runs once per suite, and the suites named by an alias of this class or derived from it get
    // it too.
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
};

using FormatFrontEnds = FormatTcl;

} // namespace

TEST_F(FormatFrontEnds, AllocReturnsTheWholeText)
{
    std::string s199(199, 'x');
    std::string s200(200, 'y');
    std::string s5000(5000, 'w');
    // An empty format still returns an allocated string, which Adopt frees like the others.
    EXPECT_EQ(Adopt(Et_FormatAlloc("")), "");
    EXPECT_EQ(Adopt(Et_FormatAlloc("%s", s199.c_str())), s199);
    EXPECT_EQ(Adopt(Et_FormatAlloc("%s", s200.c_str())), s200);
    EXPECT_EQ(
        Adopt(Et_FormatAlloc("%s|%s|%d", s199.c_str(), s5000.c_str(), 42)),
        s199 + "|" + s5000 + "|42");
}

TEST_F(FormatFrontEnds, DStringAndObjAppend)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_DStringAppend(&ds, "x=", -1);
    char *value = Et_FormatDString(&ds, "%d,%q", 5, "[y]");
    // The returned pointer is the dynamic string's own value, including the "x=" that was there
    // before. It is released with the string and not separately.
    EXPECT_EQ(value, Tcl_DStringValue(&ds));
    EXPECT_STREQ(value, "x=5,\\[y\\]");
    Tcl_DStringFree(&ds);

    Tcl_Obj *objPtr = Tcl_NewStringObj("<", -1);
    Tcl_IncrRefCount(objPtr);
    // The count covers the added characters "a-1" and not the "<" already in the object.
    EXPECT_EQ(Et_FormatObj(objPtr, "%s-%d", "a", 1), 3);
    // The text is appended even though the trailing percent makes the result -1.
    EXPECT_EQ(Et_FormatObj(objPtr, "tail%"), -1);
    EXPECT_STREQ(Tcl_GetString(objPtr), "<a-1tail%");
    Tcl_DecrRefCount(objPtr);
}

namespace {

/*
 * Test commands: "fmteval SCRIPT" and "fmtglobaleval SCRIPT" evaluate
 * their argument through the evaluating front ends.
 */
int FmtEvalCmd(ClientData clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "script");
        return TCL_ERROR;
    }
    const char *script = Tcl_GetString(objv[1]);
    // A non-null clientData selects global evaluation. The script is passed as an argument to
    // "%s", so percent signs inside it are not taken for directives.
    return clientData != nullptr ? Et_FormatGlobalEval(interp, "%s", script)
                                 : Et_FormatEval(interp, "%s", script);
}

// Gives every test a new interpreter with both test commands and the trace flag linked to a Tcl
// variable. The flag is process-wide, so it is cleared before and after each test to keep one
// test's tracing out of the next.
class FormatEval : public FormatTcl {
protected:
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        // Serves just as a non-null address for clientData; being static, it outlives every
        // interpreter.
        static int global = 1;
        Tcl_CreateObjCommand(interp, "fmteval", FmtEvalCmd, nullptr, nullptr);
        Tcl_CreateObjCommand(interp, "fmtglobaleval", FmtEvalCmd, &global,
                             nullptr);
        // The link works in both directions, so a script that sets Et_EvalTrace changes the C flag
        // the engine reads.
        Tcl_LinkVar(interp, "Et_EvalTrace",
                    reinterpret_cast<char *>(&Et_EvalTraceFlag), TCL_LINK_INT);
        Et_EvalTraceFlag = 0;
    }
    void TearDown() override
    {
        Et_EvalTraceFlag = 0;
        Tcl_UnlinkVar(interp, "Et_EvalTrace");
        Tcl_DeleteInterp(interp);
    }
    std::string Result() const { return Tcl_GetStringResult(interp); }

    Tcl_Interp *interp = nullptr;
};

} // namespace

TEST_F(FormatEval, EvaluatesInTheCurrentFrameOrAtGlobalLevel)
{
    ASSERT_EQ(tclengine::Eval(
                  interp,
                  "proc p {} {"
                  "    fmteval {set v local}; fmtglobaleval {set v global};"
                  "    return $v"
                  "}; list [p] $v"),
              TCL_OK);
    EXPECT_EQ(Result(), "local global");

    EXPECT_EQ(Et_FormatEval(interp, "error %s", "boom"), TCL_ERROR);
    EXPECT_EQ(Result(), "boom");
}

TEST_F(FormatEval, QuotedTextSurvivesEvaluation)
{
    std::string text;
    // Covers every ASCII character but NUL, among them quotes, brackets, dollar signs and
    // backslashes, which would end the quoted word or start a substitution if left bare. Tcl must
    // turn the escapes back into the same bytes.
    for (int c = 1; c < 128; c++) {
        text += static_cast<char>(c);
    }
    text += "caf\xC3\xA9 \xE2\x82\xAC";
    ASSERT_EQ(Et_FormatEval(interp, "set x \"%q\"", text.c_str()), TCL_OK);
    EXPECT_EQ(Result(), text);
}

/*
 * Bytes that stand in no UTF-8 sequence, in the format or in a string
 * argument: Tcl 8.6 keeps them as they are; on Tcl 9 every front end gives
 * them as the characters Tcl 9 reads them as (cp1252 for 0x80 to 0x9F,
 * Latin-1 above), and a character whose bytes come from two arguments
 * stays whole. Tcl_AppendToObj of Tcl 9 turns a piece that starts inside a
 * sequence into characters of their own, so Et_FormatObj, given the text
 * in pieces, had given "\xC3\xA9" as "Ã©" and a lone byte as a character
 * while the other front ends gave it as a byte.
 */
TEST_F(FormatEval, EveryFrontEndGivesTheTextAsTheEngineReadsIt)
{
    struct Case {
        const char *format;
        const char *a;
        const char *b;
        std::string text86;
        std::string text9;
    };
    const Case cases[] = {
        {"%s%s", "\xC3", "\xA9", "\xC3\xA9", "\xC3\xA9"},
        {"a\x80%s", "b", "",
         "a\x80"
         "b",
         "a\xE2\x82\xAC"
         "b"},
        {"%.1s%s", "\xC3\xA9", "", "\xC3", "\xC3\x83"},
        {"%s%s", "\xE9t\xE9 ", "\xF0\x9F\x98\x80", "\xE9t\xE9 \xF0\x9F\x98\x80",
         "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
        {"%q%s", "[\x9C]", "", "\\[\x9C\\]", "\\[\xC5\x93\\]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const std::string &text = STOWCASK_TCL9 ? c.text9 : c.text86;
        EXPECT_EQ(Adopt(Et_FormatAlloc(c.format, c.a, c.b)), text);

        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        Tcl_DStringAppend(&ds, "<", 1);
        Et_FormatDString(&ds, c.format, c.a, c.b);
        EXPECT_EQ(std::string(Tcl_DStringValue(&ds)), "<" + text);
        Tcl_DStringFree(&ds);

        Tcl_Obj *objPtr = Tcl_NewStringObj("<", -1);
        Tcl_IncrRefCount(objPtr);
        EXPECT_EQ(Et_FormatObj(objPtr, c.format, c.a, c.b),
                  static_cast<int>(text.size()));
        EXPECT_EQ(std::string(Tcl_GetString(objPtr)), "<" + text);
        Tcl_DecrRefCount(objPtr);

        Et_FormatResult(interp, c.format, c.a, c.b);
        EXPECT_EQ(Result(), text);
    }
    /* %q evaluates back to the argument as the engine reads it. */
    ASSERT_EQ(Et_FormatEval(interp, "set x \"%q\"", "\x80{\xC3"), TCL_OK);
    EXPECT_EQ(Result(), STOWCASK_TCL9 ? "\xE2\x82\xAC{\xC3\x83" : "\x80{\xC3");
}

TEST_F(FormatEval, TraceWritesCommandAndOutcome)
{
    Et_EvalTraceFlag = 1;
    testing::internal::CaptureStdout();
    Et_FormatEval(interp, "set a %d", 5);
    Et_FormatGlobalEval(interp, "error %q", "bad");
    // Each evaluation prints the command, then the return code and the result: 0 is TCL_OK and 1
    // is TCL_ERROR.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "set a 5\n0 5\nerror bad\n1 bad\n");

    /*
     * The flag is read before and after the evaluation.
     */

    testing::internal::CaptureStdout();
    // The flag is on when the command is printed and off once it has run, so the outcome line is
    // missing.
    Et_FormatEval(interp, "set Et_EvalTrace 0");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "set Et_EvalTrace 0\n");

    testing::internal::CaptureStdout();
    Et_FormatEval(interp, "set b 2");
    // The reverse case: the command ran untraced, but by its end the flag is on, so just the
    // outcome "0 1" appears. The command before it prints nothing.
    Et_FormatEval(interp, "set Et_EvalTrace 1");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0 1\n");
}

TEST_F(FormatEval, ResultReplacesTheInterpreterResult)
{
    // An earlier result has to be in place to show that the new text replaces it and is not
    // appended.
    Tcl_SetObjResult(interp, Tcl_NewStringObj("old", -1));
    Et_FormatResult(interp, "wrong # args: should be \"%s FILENAME\"",
                    "source");
    EXPECT_EQ(Result(), "wrong # args: should be \"source FILENAME\"");
}

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>

namespace {

/*
 * A NUL-terminated string of 'size' copies of one byte that costs one
 * 64 MiB memory file whatever its size: the file is mapped copy-on-write
 * again and again, and only the page that takes the NUL is copied.
 */
class RepeatedString {
public:
    RepeatedString(char c, std::size_t size)
    {
        constexpr std::size_t chunk = std::size_t{64} << 20;
        // Rounds the size plus its NUL up to whole chunks: a string of exactly 2 GiB needs 33 of
        // them, as the NUL falls into a new one.
        total_ = (size + 1 + chunk - 1) / chunk * chunk;
        // Reserves the full address range without access rights first, so the fixed mappings below
        // replace pages this object owns and no others.
        void *reserved = mmap(nullptr, total_, PROT_NONE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                              0);
        if (reserved == MAP_FAILED) {
            return;
        }
        base_ = static_cast<char *>(reserved);
        int fd = memfd_create("repeated", 0);
        if (fd < 0 || ftruncate(fd, chunk) != 0) {
            return;
        }
        // Mapped shared so that the fill lands in the file itself; a private mapping would keep
        // the bytes from the later ones.
        void *fill = mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_SHARED,
                          fd, 0);
        std::memset(fill, c, chunk);
        munmap(fill, chunk);
        for (std::size_t at = 0; at < total_; at += chunk) {
            // Every chunk maps the same file from offset 0, so reading the whole string touches
            // one chunk of memory.
            void *mapped = mmap(base_ + at, chunk, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_FIXED, fd, 0);
            EXPECT_NE(mapped, MAP_FAILED);
        }
        // The mappings keep the file alive after its descriptor is closed.
        close(fd);
        // Writing to a private page copies it, so the other chunks still show the repeated byte at
        // this offset.
        base_[size] = '\0';
    }
    ~RepeatedString()
    {
        if (base_ != nullptr) {
            munmap(base_, total_);
        }
    }
    // Null if the address range could not be reserved, which the test asserts against before use.
    const char *c_str() const { return base_; }

private:
    char *base_ = nullptr;
    std::size_t total_ = 0;
};

void DropSink(void *, const char *, int) {}

// Runs the engine without storing its output, so gigabytes of text need no room on the test's
// side.
int FormatDropped(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = Et_FormatCore(DropSink, nullptr, format, args);
    va_end(args);
    return result;
}

constexpr std::size_t GiB = std::size_t{1} << 30;
// EXPECT_DEATH treats this as a regular expression searched for in the child's error output; it
// holds no special characters.
constexpr const char
    *TooLongMessage = "is longer than the 2147483647 bytes a Tcl string holds";

using FormatLimits = FormatTcl;

} // namespace

// Texts longer than an int can count are refused through Tcl's panic
// before anything is written, never built in a block too small or counted
// negative: %q of 2-4 GiB of escapes, of more than 4 GiB, and %s pieces
// that alone or together pass the limit. (Each case reads gigabytes in a
// child process, so the cases are few.)
TEST_F(FormatLimits, TooLongTextsEndTheProcessCleanly)
{
    // 536870913 braces escape to 2147483652 characters, five more than an int can count.
    RepeatedString braces2(static_cast<char>('{'),
                           GiB / 2 + 1); // 2 GiB + 4 escaped
    // The escaped length of 4.5 GiB would wrap to 0.5 GiB in 32 bits and look harmless, so this
    // case needs a wider count.
    RepeatedString braces4(static_cast<char>('{'),
                           GiB + GiB / 8); // 4.5 GiB escaped
    // One byte more than the largest int, with no escaping involved.
    RepeatedString plain2('a', 2 * GiB);
    ASSERT_NE(braces2.c_str(), nullptr);
    ASSERT_NE(braces4.c_str(), nullptr);

    EXPECT_DEATH(FormatDropped("%q", braces2.c_str()), TooLongMessage);
    EXPECT_DEATH(FormatDropped("%q", braces4.c_str()), TooLongMessage);
    EXPECT_DEATH(FormatDropped("%s", plain2.c_str()), TooLongMessage);
    const char *quarter = braces2.c_str();
    // Each piece fits an int by itself, but the four add up to 2147483652, so the running total
    // must be checked too.
    EXPECT_DEATH(FormatDropped("%s%s%s%s", quarter, quarter, quarter, quarter),
                 TooLongMessage);

    // Every front end refuses the same way.
    const char *s = braces2.c_str();
    // The death test runs its statement in a child process, and Tcl_Free is not reached when the
    // text is refused.
    EXPECT_DEATH(Tcl_Free(Et_FormatAlloc("%q", s)), TooLongMessage);
    EXPECT_DEATH(
        {
            Tcl_DString ds;
            Tcl_DStringInit(&ds);
            Et_FormatDString(&ds, "%q", s);
        },
        TooLongMessage);
    EXPECT_DEATH(Et_FormatObj(Tcl_NewObj(), "%q", s), TooLongMessage);
    EXPECT_DEATH(
        {
            Tcl_Interp *interp = Tcl_CreateInterp();
            Et_FormatResult(interp, "%q", s);
        },
        TooLongMessage);
    EXPECT_DEATH(
        {
            Tcl_Interp *interp = Tcl_CreateInterp();
            Et_FormatEval(interp, "set x \"%q\"", s);
        },
        TooLongMessage);
    EXPECT_DEATH(
        {
            Tcl_Interp *interp = Tcl_CreateInterp();
            Et_FormatGlobalEval(interp, "set x \"%q\"", s);
        },
        TooLongMessage);

    // A precision keeps only the start, so long strings stay usable.
    char *head = Et_FormatAlloc("%.6q|%.3s", braces4.c_str(), plain2.c_str());
    // Six characters cover one full escape and two of the next, and %.3s stops after three bytes,
    // so neither input is turned into a text of its full length.
    EXPECT_STREQ(head, "\\173\\1|aaa");
    Tcl_Free(head);
}
#endif
