/*
 * format_float_test.cpp --
 *
 *	Tests of the floating-point conversions %f %e %E %g %G, and a
 *	randomised run of every conversion that checks the engine's text
 *	stays inside its work buffer.
 */

#include "format/engine.h"
#include "format/format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// Checks how the formatting engine turns doubles into text, first against tables of expected
// strings and then with random directives. Format hands its variadic arguments to Et_FormatCore,
// CheckedSink joins the pieces into one string, and the count the engine returns has to match the
// length collected. The random tests share RandomDouble: one builds directives with
// RandomDirective and sends them through FormatWithStars to check shape and length, the other
// reads the printed number back and measures its error. Both seed their generator with a constant,
// so a failing run can be repeated.
constexpr double INF = std::numeric_limits<double>::infinity();
// Negating this value flips the sign bit, which the expected text "NaN" must not show.
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

/*
 * Sink that collects the text and fails on an empty piece.
 */
void CheckedSink(void *context, const char *text, int length)
{
    EXPECT_GE(length, 1);
    static_cast<std::string *>(context)->append(text, length);
}

// Arguments travel through C varargs, so their types must match the directives exactly. A format
// ending in a lone percent sign cannot be used here: the engine returns -1 for it, which would not
// equal the text length.
std::string Format(const char *format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    int count = Et_FormatCore(CheckedSink, &text, format, args);
    va_end(args);
    EXPECT_EQ(count, static_cast<int>(text.size())) << format;
    return text;
}

struct FloatCase {
    const char *format;
    double value;
    std::string expected;
};

std::string Zeros(int n)
{
    return std::string(static_cast<std::size_t>(n), '0');
}

} // namespace

TEST(FormatFloat, Fixed)
{
    // Ties round away from zero, not to even: 2.5 gives 3 and 0.125 gives 0.13. Negative zero
    // prints without a sign, but -0.0001 keeps its minus even when every printed digit is 0.
    const FloatCase cases[] = {
        {"%f", 1.5, "1.500000"},
        {"%lf", 1.5, "1.500000"},
        {"%f", 0.0, "0.000000"},
        {"%f", -0.0, "0.000000"},
        {"%.2f", -0.0001, "-0.00"},
        {"%.2f", 0.125, "0.13"},
        {"%.0f", 0.5, "1"},
        {"%.0f", 2.5, "3"},
        {"%.0f", 9.5, "10"},
        {"%#.0f", 1.0, "1."},
        {"%.3f", 0.0004, "0.000"},
        {"%.3f", 0.0005, "0.001"},
        {"%.20f", 0.1, "0.1" + Zeros(19)},
        {"%.0f", 1e22, "1" + Zeros(22)},
        {"%f", -1234.5, "-1234.500000"},
        {"%10.3f", 3.14159, "     3.142"},
        {"%-10.3f|", 3.14159, "3.142     |"},
        {"%=10.3f|", 3.14159, "  3.142   |"},
    };
    for (const FloatCase &c : cases) {
        EXPECT_EQ(Format(c.format, c.value), c.expected) << c.format;
    }
}

TEST(FormatFloat, ZeroFillGoesAfterTheSign)
{
    // The zeros fill the width between sign and digits: "-3.14" has 5 characters, so width 10 adds
    // five zeros. Left justification cancels the zero fill, while centring with = does not.
    const FloatCase cases[] = {
        {"%010.2f", -3.14159, "-000003.14"},
        {"%-010.2f|", -3.14159, "-3.14     |"},
        {"%=010.2f", -3.14159, "-000003.14"},
        {"%+08.2f", 3.14159, "+0003.14"},
        {"% 08.2f", 3.14159, " 0003.14"},
        {"%08.2f", 3.14159, "00003.14"},
        {"%014e", -1.5, "-01.500000e+00"},
        {"%+09g", 2.5, "+000002.5"},
        {"%02f", 1.0, "1.000000"},
    };
    for (const FloatCase &c : cases) {
        EXPECT_EQ(Format(c.format, c.value), c.expected) << c.format;
    }
    // A negative star width means left-justified, which cancels the zero fill here too: 4
    // characters and 4 spaces make up 8.
    EXPECT_EQ(Format("%0*.2f|", -8, 3.14159), "3.14    |");
}

TEST(FormatFloat, Exponent)
{
    // The exponent has at least two digits and grows to three when needed. Rounding can carry into
    // it: 9.9999999 at two places becomes 10.00 and prints as 1.00e+01.
    const FloatCase cases[] = {
        {"%e", 12345.678, "1.234568e+04"},
        {"%e", 0.0, "0.000000e+00"},
        {"%.0e", 5.0, "5e+00"},
        {"%#.0e", 5.0, "5.e+00"},
        {"%.2e", 9.9999999, "1.00e+01"},
        {"%e", 1e100, "1.000000e+100"},
        {"%e", 1e-100, "1.000000e-100"},
        {"%.3E", 1e-300, "1.000E-300"},
        {"%+e", 1.5, "+1.500000e+00"},
        {"% e", 1.5, " 1.500000e+00"},
        {"%E", -0.015625, "-1.562500E-02"},
        {"%.1e", 0.25, "2.5e-01"},
    };
    for (const FloatCase &c : cases) {
        EXPECT_EQ(Format(c.format, c.value), c.expected) << c.format;
    }
}

TEST(FormatFloat, General)
{
    // The layout is chosen from the exponent after rounding: with %.2g, 9.96 rounds to 10,
    // exponent 1, and stays fixed, but 99.6 rounds to 100, exponent 2, and switches. Precision 0
    // counts as 1, and # keeps the trailing zeros.
    const FloatCase cases[] = {
        {"%g", 0.0001, "0.0001"},    {"%g", 0.00001, "1e-05"},
        {"%g", 1.23456e5, "123456"}, {"%g", 1.234567e6, "1.23457e+06"},
        {"%g", 100.0, "100"},        {"%g", 0.0, "0"},
        {"%g", -2.5, "-2.5"},        {"%g", 0.1, "0.1"},
        {"%.2g", 9.96, "10"},        {"%.2g", 99.6, "1e+02"},
        {"%.2g", 12.5, "13"},        {"%.3g", 1234.5, "1.23e+03"},
        {"%#g", 100.0, "100.000"},   {"%#g", 0.00001, "1.00000e-05"},
        {"%#.0g", 15.0, "2.e+01"},   {"%.0g", 0.5, "0.5"},
        {"%.0g", 15.0, "2e+01"},     {"%G", 1e-10, "1E-10"},
        {"%G", 1.5e20, "1.5E+20"},   {"%.10g", 2.0 / 3.0, "0.6666666667"},
        {"%8g|", 0.5, "     0.5|"},
    };
    for (const FloatCase &c : cases) {
        EXPECT_EQ(Format(c.format, c.value), c.expected) << c.format;
    }
}

TEST(FormatFloat, InfinityAndNaN)
{
    // Zero fill turns into spaces for these values, and an upper-case conversion does not change
    // their spelling. Inf obeys the sign flags; NaN ignores them.
    const FloatCase cases[] = {
        {"%f", INF, "Inf"},
        {"%f", -INF, "-Inf"},
        {"%+e", INF, "+Inf"},
        {"% g", INF, " Inf"},
        {"%E", -INF, "-Inf"},
        {"%08f", INF, "     Inf"},
        {"%+08G", INF, "    +Inf"},
        {"%-6f|", -INF, "-Inf  |"},
        {"%f", NAN_VALUE, "NaN"},
        {"%f", -NAN_VALUE, "NaN"},
        {"%+e", NAN_VALUE, "NaN"},
        {"% g", NAN_VALUE, "NaN"},
        {"%08g", NAN_VALUE, "     NaN"},
    };
    for (const FloatCase &c : cases) {
        EXPECT_EQ(Format(c.format, c.value), c.expected) << c.format;
    }
}

TEST(FormatFloat, PrecisionCapsAndTheFixedBound)
{
    EXPECT_EQ(Format("%.960f", 2.0), "2." + Zeros(960));
    // A precision above 960 is cut to 960 rather than refused.
    EXPECT_EQ(Format("%.5000f", 2.0), "2." + Zeros(960));
    EXPECT_EQ(Format("%.960e", 1.0), "1." + Zeros(960) + "e+00");
    EXPECT_EQ(Format("%+.960e", -1.0), "-1." + Zeros(960) + "e+00");

    /*
     * 300 + 669 is still below the bound of 970 and prints fixed, 971
     * characters (972 with a sign); one more place switches to the
     * exponent layout, printed as %e prints it.
     */

    EXPECT_EQ(Format("%.669f", 1e300), "1" + Zeros(300) + "." + Zeros(669));
    EXPECT_EQ(Format("%+.669f", -1e300).size(), 972u);

    // 300 + 670 reaches the bound of 970, so %f gives way to the exponent layout but keeps the
    // requested precision.
    std::string exponent = Format("%.670f", 1e300);
    EXPECT_EQ(exponent, Format("%.670e", 1e300));
    EXPECT_EQ(exponent, "1." + Zeros(670) + "e+300");
    EXPECT_EQ(Format("%#.960f", -DBL_MAX), Format("%#.960e", -DBL_MAX));
    // DBL_MAX at 960 places takes the exponent layout, 967 characters, and the width pads that to
    // 990.
    EXPECT_EQ(Format("%-990.960f", DBL_MAX).size(), 990u);
}

TEST(FormatFloat, NextDigitStopsAfterSixteenDigits)
{
    double value = 7.25;
    int count = 0;
    EXPECT_EQ(Et_FormatNextDigit(&value, &count), '7');
    // The digit taken off is subtracted and the rest moves up one place: (7.25 - 7) * 10 = 2.5.
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(count, 1);

    // From a count of 16 on, the digit is '0' and the value stays untouched, though the count
    // still rises. This is why 0.1 at 20 places ends in zeros.
    count = 16;
    EXPECT_EQ(Et_FormatNextDigit(&value, &count), '0');
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(count, 17);
}

namespace {

/*
 * Draws a double: a random bit pattern (NaNs and infinities included), a
 * value spread over all decimal magnitudes, or a special value.
 */
double RandomDouble(std::mt19937_64 &rng)
{
    switch (rng() % 4) {
    case 0: {
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    case 1:
    case 2: {
        std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
        // The range runs past both ends of double: 10 to the -325 underflows to zero, and 9 times
        // 10 to the 308 overflows to infinity.
        std::uniform_int_distribution<int> power(-325, 308);
        return mantissa(rng) * std::pow(10.0, power(rng));
    }
    default: {
        const double specials[] = {
            0.0,     -0.0,         INF, -INF, NAN_VALUE, DBL_MAX, -DBL_MAX,
            DBL_MIN, DBL_TRUE_MIN, 0.5, 9.5,  1e22,      999999.5};
        return specials[rng() % std::size(specials)];
    }
    }
}

// Appends the parts in the order the engine scans them: flags, width, precision, l, conversion.
// The two out parameters tell the caller which int arguments must come before the value.
std::string RandomDirective(std::mt19937_64 &rng, char conversion,
                            bool *starWidth, bool *starPrecision)
{
    std::string directive = "%";
    for (char flag : std::string_view(" #+-0=")) {
        if (rng() % 4 == 0) {
            directive += flag;
        }
    }
    *starWidth = false;
    *starPrecision = false;
    switch (rng() % 4) {
    case 0: break;
    case 1:
        *starWidth = true;
        directive += '*';
        break;
    // Values up to 1199 go beyond the caps on width and precision, so capping is exercised as
    // well.
    default: directive += std::to_string(rng() % 1200); break;
    }
    switch (rng() % 4) {
    case 0: break;
    case 1:
        *starPrecision = true;
        directive += ".*";
        break;
    default: directive += "." + std::to_string(rng() % 1200); break;
    }
    if (rng() % 8 == 0) {
        directive += 'l';
    }
    directive += conversion;
    // The quote conversion takes its character from the format itself, so one of the 95 printable
    // characters from space to tilde has to follow.
    if (conversion == '\'') {
        directive += static_cast<char>(' ' + rng() % 95);
    }
    return directive;
}

// Passes exactly the int arguments the stars call for, width before precision. One too many or too
// few would make the engine read the value with the wrong type.
template <typename T>
std::string FormatWithStars(const std::string &directive, bool starWidth,
                            int width, bool starPrecision, int precision,
                            T value)
{
    const char *f = directive.c_str();
    if (starWidth && starPrecision) {
        return Format(f, width, precision, value);
    } else if (starWidth) {
        return Format(f, width, value);
    } else if (starPrecision) {
        return Format(f, precision, value);
    }
    return Format(f, value);
}

} // namespace

TEST(FormatFuzz, RandomDirectivesStayInsideTheWorkBuffer)
{
    std::mt19937_64 rng(0x5eed1e55);
    std::uniform_int_distribution<int> starValue(-1500, 1500);
    // The floating-point letters appear twice, giving them 10 of 23 draws. Adding s, z or n would
    // need a branch of its own, since the last branch passes an int where those take a pointer.
    const std::string_view conversions = "feEgGfeEgGdiuoxXbrcpq%'";

    for (int i = 0; i < 60000; i++) {
        char conversion = conversions[rng() % conversions.size()];
        bool starWidth, starPrecision;
        std::string directive = RandomDirective(rng, conversion, &starWidth,
                                                &starPrecision);
        int width = starValue(rng);
        int precision = starValue(rng);
        std::string text;
        bool fromWorkBuffer = true;

        if (std::strchr("feEgG", conversion) != nullptr) {
            double value = RandomDouble(rng);
            text = FormatWithStars(directive, starWidth, width, starPrecision,
                                   precision, value);
            // Trimming removes the padding on both sides and also a space printed as the sign,
            // leaving the number itself.
            std::size_t end = text.find_last_not_of(' ');
            std::size_t start = text.find_first_not_of(' ');
            ASSERT_NE(start, std::string::npos) << directive << " " << value;
            std::string core = text.substr(start, end - start + 1);
            if (std::isnan(value)) {
                ASSERT_EQ(core, "NaN") << directive;
            } else if (std::isinf(value)) {
                ASSERT_EQ(core.substr(core.size() - 3), "Inf") << directive;
            } else {
                ASSERT_EQ(core.find_first_not_of("+-0123456789.eE"),
                          std::string::npos)
                    << directive << " " << value << " -> " << core;
                // Negative zero is not below 0.0, so it must print without a minus, while a tiny
                // negative that rounds to zero must keep one.
                EXPECT_EQ(value < 0.0, core[0] == '-')
                    << directive << " " << value << " -> " << core;
            }
        } else if (conversion == 'q') {
            std::string s(rng() % 1500, ' ');
            for (char &c : s) {
                // Bytes run from 1 to 255, as a zero would end the string early.
                c = static_cast<char>(1 + rng() % 255);
            }
            text = FormatWithStars(directive, starWidth, width, starPrecision,
                                   precision, s.c_str());
            // Escapes can make the quoted text four times as long as its input, so the length
            // limit below does not apply to it.
            fromWorkBuffer = false;
        } else if (conversion == 'p') {
            void *pointer = reinterpret_cast<void *>(
                static_cast<std::uintptr_t>(rng()));
            text = FormatWithStars(directive, starWidth, width, starPrecision,
                                   precision, pointer);
        } else {
            // For the percent and quote conversions this argument is extra, and varargs allow it
            // to go unread.
            int value = static_cast<int>(rng());
            text = FormatWithStars(directive, starWidth, width, starPrecision,
                                   precision, value);
        }
        if (fromWorkBuffer) {
            // Padding stops at 990 characters, and a zero-filled number with 0x in front reaches
            // 992.
            ASSERT_LE(text.size(), 999u) << directive;
        }
    }
}

TEST(FormatFuzz, PrintedValuesReadBackCloseToTheArgument)
{
    /*
     * The digits come from double arithmetic, not exact conversion; they
     * still have to be the value rounded to the printed place, give or
     * take the arithmetic's relative error.
     */

    std::mt19937_64 rng(0xd161715);
    for (int i = 0; i < 20000; i++) {
        double value = RandomDouble(rng);
        if (!std::isfinite(value)) {
            continue;
        }
        int precision = static_cast<int>(rng() % 13);

        long double exact = value;

        std::string e = Format("%.*e", precision, value);
        long double back = std::strtold(e.c_str(), nullptr);
        // Finite values printed with %e contain an 'e', so the search succeeds and strtol reads
        // the signed exponent behind it.
        int exponent = static_cast<int>(
            std::strtol(e.c_str() + e.find('e') + 1, nullptr, 10));
        // Weight of the last printed digit. For 12345.678 at precision 6 the exponent is 4, so the
        // place is 0.01 and rounding may be off by 0.005.
        long double place = std::pow(10.0L, exponent - precision);
        EXPECT_LE(std::fabs(back - exact),
                  0.5L * place + 1e-13L * std::fabs(exact))
            << "%." << precision << "e of " << value << " -> " << e;

        // The relative allowance grows with the value: near 1e14 it is already about 10, far more
        // than half a printed place.
        if (std::fabs(value) < 1e15) {
            std::string f = Format("%.*f", precision, value);
            back = std::strtold(f.c_str(), nullptr);
            EXPECT_LE(std::fabs(back - exact),
                      0.5L * std::pow(10.0L, -precision)
                          + 1e-13L * std::fabs(exact))
                << "%." << precision << "f of " << value << " -> " << f;
        }
    }
}
