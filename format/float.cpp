/*
 * float.cpp --
 *
 *	The floating-point conversions of the formatting engine: %f, %e, %E,
 *	%g and %G. The value is scaled into [1,10) by repeated
 *	multiplication, rounded by adding half a unit of the last printed
 *	place and taken apart one digit at a time, at most 16 digits. Every
 *	operation is a double operation in the order written here; the
 *	printed digits depend on that order, so it must not be rearranged.
 */

#include "format/engine.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int DEFAULT_PRECISION = 6;
constexpr int STEP_BUDGET = 100;
constexpr int DIGIT_LIMIT = 16;
constexpr int FIXED_BOUND = 970;

/*
 * The longest texts of the two layouts (see the engine's limits in
 * engine.h). Fixed: a sign, exponent + 1 digits, the point and precision
 * digits, with exponent + precision below FIXED_BOUND. Exponent: a sign,
 * a digit, the point, precision digits, the letter, the exponent's sign
 * and at most three digits (a double's exponent is below 1000).
 */
constexpr int FIXED_TEXT_MAX = ET_SIGN_SIZE + (FIXED_BOUND - 1) + 1 + 1;
constexpr int EXPONENT_TEXT_MAX = ET_SIGN_SIZE + 1 + 1 + ET_PRECISION_CAP + 1
                                  + 1 + 3;
static_assert(FIXED_TEXT_MAX <= ET_WORK_SIZE
                  && EXPONENT_TEXT_MAX <= ET_WORK_SIZE,
              "a number's text fits the work buffer");
static_assert(FIXED_BOUND > ET_PRECISION_CAP,
              "a number below 10 prints in the fixed layout at any precision");
constexpr int GENERAL_EXPONENT_FLOOR = -4;

/*
 * Writes the text 'word' after the sign character, if any.
 */
int SpecialText(char *buffer, char sign, const char *word)
{
    char *p = buffer;
    if (sign != 0) {
        *p++ = sign;
    }
    std::memcpy(p, word, 3);
    return static_cast<int>(p + 3 - buffer);
}

/*
 * Removes trailing zeros and then a trailing decimal point from the text
 * that ends before 'end'; a decimal point is known to be there.
 */
char *StripZeros(char *end)
{
    while (end[-1] == '0') {
        end--;
    }
    if (end[-1] == '.') {
        end--;
    }
    return end;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_FormatNextDigit --
 *
 *	Takes the next decimal digit off a value in [0,10).
 *
 * Results:
 *	The digit character. After 16 digits have been counted it is '0'.
 *
 * Side effects:
 *	Counts the call in *countPtr; unless the limit was reached, the
 *	value becomes (value - digit) * 10.
 *
 *----------------------------------------------------------------------
 */

char Et_FormatNextDigit(double *valuePtr, int *countPtr)
{
    if ((*countPtr)++ >= DIGIT_LIMIT) {
        return '0';
    }
    int digit = static_cast<int>(*valuePtr);
    *valuePtr = (*valuePtr - digit) * 10.0;
    return static_cast<char>('0' + digit);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_FormatFloat --
 *
 *	Builds the text of a floating-point directive of kind 'kind' for
 *	'value' at the start of 'buffer', under the flags and precision of
 *	'dir'. An infinity prints "Inf" after its sign character; a NaN
 *	prints "NaN" without one; neither is zero-filled. When a fixed
 *	layout would reach the bound of 970 places (very large values with
 *	precisions of 662 and more), the value is printed as %e would print
 *	it, which keeps the text inside the work buffer.
 *
 * Results:
 *	The length of the text, at most ET_WIDTH_CAP or FIXED_TEXT_MAX
 *	(972), whichever is larger.
 *
 *----------------------------------------------------------------------
 */

int Et_FormatFloat(char *buffer, double value, const FormatDirective &dir,
                   FormatKind kind, char letter)
{
    const double original = value;
    int precision = dir.precision < 0 ? DEFAULT_PRECISION : dir.precision;
    char sign = 0;

    if (std::isnan(value)) {
        return SpecialText(buffer, 0, "NaN");
    }
    if (value < 0.0) {
        sign = '-';
        value = -value;
    } else if (dir.plus) {
        sign = '+';
    } else if (dir.space) {
        sign = ' ';
    }
    if (kind == FormatKind::General && precision > 0) {
        precision--;
    }

    /*
     * The rounder: half a unit of the last printed place. Once it has
     * underflowed to zero further products stay zero.
     */

    double rounder = 0.5;
    for (int i = precision; i > 0 && rounder != 0.0; i--) {
        rounder *= 0.1;
    }
    if (kind == FormatKind::Fixed) {
        value = value + rounder;
    }

    /*
     * Normalise the value into [1,10). Only an infinity exhausts the
     * budget.
     */

    int exponent = 0;
    if (value > 0.0) {
        int steps = 0;
        while (value >= 1e8 && steps < STEP_BUDGET) {
            steps++;
            value = value * 1e-8;
            exponent += 8;
        }
        while (value >= 10.0 && steps < STEP_BUDGET) {
            steps++;
            value = value * 0.1;
            exponent += 1;
        }
        while (value < 1e-8 && steps < STEP_BUDGET) {
            steps++;
            value = value * 1e8;
            exponent -= 8;
        }
        while (value < 1.0 && steps < STEP_BUDGET) {
            steps++;
            value = value * 10.0;
            exponent -= 1;
        }
        if (steps >= STEP_BUDGET) {
            return SpecialText(buffer, sign, "Inf");
        }
    }

    if (kind != FormatKind::Fixed) {
        value = value + rounder;
        if (value >= 10.0) {
            value = value * 0.1;
            exponent += 1;
        }
    }

    bool strip = false;
    bool fixedLayout = kind == FormatKind::Fixed;
    if (kind == FormatKind::General) {
        strip = !dir.alternate;
        if (exponent < GENERAL_EXPONENT_FLOOR || exponent > precision) {
            fixedLayout = false;
        } else {
            fixedLayout = true;
            precision -= exponent;
        }
    }
    if (fixedLayout && exponent + precision >= FIXED_BOUND) {
        return Et_FormatFloat(buffer, original, dir, FormatKind::Exponent, 'e');
    }

    bool point = precision > 0 || dir.alternate;
    int digits = 0;
    char *p = buffer;
    if (sign != 0) {
        *p++ = sign;
    }
    if (fixedLayout) {
        if (exponent < 0) {
            *p++ = '0';
        } else {
            for (int i = exponent + 1; i > 0; i--) {
                *p++ = Et_FormatNextDigit(&value, &digits);
            }
        }
        if (point) {
            *p++ = '.';
        }
        if (exponent < -1) {
            int zeros = -exponent - 1;
            if (zeros > precision) {
                zeros = precision;
            }
            std::memset(p, '0', static_cast<std::size_t>(zeros));
            p += zeros;
            precision -= zeros;
        }
        for (; precision > 0; precision--) {
            *p++ = Et_FormatNextDigit(&value, &digits);
        }
        if (strip && point) {
            p = StripZeros(p);
        }
    } else {
        *p++ = Et_FormatNextDigit(&value, &digits);
        if (point) {
            *p++ = '.';
        }
        for (; precision > 0; precision--) {
            *p++ = Et_FormatNextDigit(&value, &digits);
        }
        if (strip && point) {
            p = StripZeros(p);
        }
        if (kind != FormatKind::General || exponent != 0) {
            int magnitude = exponent;
            *p++ = letter;
            if (exponent < 0) {
                *p++ = '-';
                magnitude = -exponent;
            } else {
                *p++ = '+';
            }
            if (magnitude >= 100) {
                *p++ = static_cast<char>('0' + magnitude / 100);
            }
            *p++ = static_cast<char>('0' + magnitude / 10 % 10);
            *p++ = static_cast<char>('0' + magnitude % 10);
        }
    }
    int length = static_cast<int>(p - buffer);

    /*
     * Zero fill, after the sign character.
     */

    if (dir.zero && !dir.left && length < dir.width) {
        int fill = dir.width - length;
        char *digitsStart = buffer + (sign != 0 ? 1 : 0);
        std::memmove(digitsStart + fill, digitsStart,
                     static_cast<std::size_t>(p - digitsStart));
        std::memset(digitsStart, '0', static_cast<std::size_t>(fill));
        length = dir.width;
    }
    return length;
}
