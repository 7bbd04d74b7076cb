/*
 * format_fuzz.cpp --
 *
 *	Fuzz target of the formatting engine through its public front ends.
 *	The input gives a format string and then the material of the
 *	arguments. The format is read directive by directive the way the
 *	engine reads it, so every argument has the type its conversion
 *	takes: int for '*' and the integer, ordinal and character
 *	conversions, double for %f %e %E %g %G, a string (or null) for %s and
 *	%q, a fresh Tcl_Alloc copy for %z (which the engine frees), a pointer
 *	for %p, an int slot for %n. The format is cut between directives into
 *	pieces of at most three arguments, each formatted by every front end:
 *	the text must be the same whichever front end carries it, and the
 *	count that Et_FormatObj returns must be the length it appended.
 *	Et_FormatEval and Et_FormatGlobalEval run the text in interpreters
 *	that have only a few commands that can neither loop nor allocate
 *	without bound; their completion codes and results must be those of
 *	Tcl_Eval on the text.
 *
 *	Two yardsticks outside the engine: each directive that means the same
 *	to the engine and to the C library (see SharedWithC) must give the
 *	text snprintf gives, and the text of "%q" put between double quotes
 *	must evaluate back to its argument.
 *
 *	The model's one difference between the engines is AsEngineReads:
 *	what text the bytes of the format and of string arguments become.
 *	On Tcl 8.6 they stay as they are. On Tcl 9 the text is what Tcl 9
 *	reads those bytes as, written back: a byte that stands in no UTF-8
 *	sequence becomes the character Tcl 9 takes it for, so every front
 *	end's text reads back as itself and %q evaluates to the argument as
 *	Tcl 9 reads it.
 */

#include "common/tclengine.h"
#include "format/format.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <tcl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

enum class ArgType { Int, Double, String, Owned, Pointer, Count };

struct Arg {
    ArgType type;
    int i = 0;
    double d = 0.0;
    bool null = false;
    std::string s;
    void *p = nullptr;
};

/* A %z argument: becomes a fresh Tcl_Alloc copy at each call. */
struct OwnedArg {
    const Arg *arg;
};

struct Piece {
    std::string format;
    std::vector<Arg> args;
};

/*
 * Three interpreters made alike, given the same texts in the same order:
 * one evaluates through Et_FormatEval, one through Et_FormatGlobalEval,
 * one (the yardstick) through Tcl_Eval of the reference text. While the
 * front ends agree, their states stay alike, so any difference in a code
 * or a result is a difference in what was evaluated.
 */
Tcl_Interp *interp;
Tcl_Interp *globalInterp;
Tcl_Interp *yardstick;
int countSlot;

void Check(bool ok, const char *what, const std::string &format)
{
    if (!ok) {
        std::fprintf(stderr, "format front ends disagree: %s (format \"%s\")\n",
                     what, format.c_str());
        std::abort();
    }
}

void Check(bool ok, const char *what, const Piece &piece)
{
    Check(ok, what, piece.format);
}

/*
 * The text a front end gives for these bytes of the engine: the bytes
 * themselves on Tcl 8.6; on Tcl 9 the characters Tcl reads them as (a
 * value of these bytes turned into characters), written back as Tcl
 * writes them, piece by piece between NUL bytes (Tcl writes a NUL
 * character as two bytes).
 */
std::string AsEngineReads(std::string_view bytes)
{
    if constexpr (!STOWCASK_TCL9) {
        return std::string(bytes);
    }
    std::string text;
    size_t p = 0;
    for (;;) {
        size_t nul = std::min(bytes.find('\0', p), bytes.size());
        Tcl_Obj *raw = Tcl_NewStringObj(bytes.data() + p,
                                        static_cast<Tcl_Size>(nul - p));
        Tcl_IncrRefCount(raw);
        Tcl_Size chars;
        const Tcl_UniChar *u = Tcl_GetUnicodeFromObj(raw, &chars);
        Tcl_Obj *read = Tcl_NewUnicodeObj(u, chars);
        Tcl_IncrRefCount(read);
        Tcl_Size length;
        const char *written = Tcl_GetStringFromObj(read, &length);
        text.append(written, static_cast<size_t>(length));
        Tcl_DecrRefCount(read);
        Tcl_DecrRefCount(raw);
        if (nul == bytes.size()) {
            return text;
        }
        text += '\0';
        p = nul + 1;
    }
}

/* The completion code and result of the last evaluation in an interpreter. */
std::string Outcome(Tcl_Interp *in, int code)
{
    std::string outcome = std::to_string(code) + " ";
    outcome += Tcl_GetStringResult(in);
    /* The error's trace is not compared; drop it, so that the three
     * interpreters stay alike whatever each added to it. */
    Tcl_UnsetVar(in, "::errorInfo", TCL_GLOBAL_ONLY);
    Tcl_UnsetVar(in, "::errorCode", TCL_GLOBAL_ONLY);
    Tcl_ResetResult(in);
    return outcome;
}

/*
 * The argument types of the directive at format[at] (a '%'), read as the
 * engine reads it; returns the position after the directive.
 */
size_t ScanDirective(std::string_view format, size_t at,
                     std::vector<ArgType> *types)
{
    size_t p = at + 1;
    auto ch = [&](size_t i) { return i < format.size() ? format[i] : '\0'; };
    if (ch(p) == '\0') {
        return p;
    }
    while (std::strchr(" #+-0=", ch(p)) != nullptr && ch(p) != '\0') {
        p++;
    }
    if (ch(p) == '*') {
        types->push_back(ArgType::Int);
        p++;
    } else {
        while (ch(p) >= '0' && ch(p) <= '9') {
            p++;
        }
    }
    if (ch(p) == '.') {
        p++;
        if (ch(p) == '*') {
            types->push_back(ArgType::Int);
            p++;
        } else {
            while (ch(p) >= '0' && ch(p) <= '9') {
                p++;
            }
        }
    }
    if (ch(p) == 'l') {
        p++;
    }
    char c = ch(p);
    if (c == '\0') {
        return p;
    }
    p++;
    if (std::strchr("dioux"
                    "Xrbc",
                    c)
        != nullptr) {
        types->push_back(ArgType::Int);
    } else if (std::strchr("feEgG", c) != nullptr) {
        types->push_back(ArgType::Double);
    } else if (c == 's' || c == 'q') {
        types->push_back(ArgType::String);
    } else if (c == 'z') {
        types->push_back(ArgType::Owned);
    } else if (c == 'p') {
        types->push_back(ArgType::Pointer);
    } else if (c == 'n') {
        types->push_back(ArgType::Count);
    } else if (c == '\'' && ch(p) != '\0') {
        p++;
    }
    return p;
}

Arg MakeArg(ArgType type, FuzzedDataProvider &in)
{
    Arg a;
    a.type = type;
    switch (type) {
    case ArgType::Int: a.i = in.ConsumeIntegral<int>(); break;
    case ArgType::Double: {
        /* Raw bits as often as a plain value: NaNs, infinities and
         * subnormals come from the bits. */
        if (in.ConsumeBool()) {
            uint64_t bits = in.ConsumeIntegral<uint64_t>();
            std::memcpy(&a.d, &bits, sizeof a.d);
        } else {
            a.d = in.ConsumeFloatingPoint<double>();
        }
        break;
    }
    case ArgType::String:
    case ArgType::Owned:
        a.null = in.ConsumeIntegral<uint8_t>() == 0;
        a.s = in.ConsumeRandomLengthString(2000);
        break;
    case ArgType::Pointer:
        a.p = reinterpret_cast<void *>(in.ConsumeIntegral<uintptr_t>());
        break;
    case ArgType::Count: break;
    }
    return a;
}

/* Argument values as the engine reads them. */
template <typename T> T Pass(T value) { return value; }

char *Pass(OwnedArg owned)
{
    if (owned.arg->null) {
        return nullptr;
    }
    const std::string &s = owned.arg->s;
    char *copy = static_cast<char *>(
        Tcl_Alloc(static_cast<unsigned>(s.size() + 1)));
    std::memcpy(copy, s.c_str(), s.size() + 1);
    return copy;
}

/* Formats a piece with every front end and compares their texts. */
template <typename... A> void RunFrontEnds(const Piece &piece, A... a)
{
    const char *format = piece.format.c_str();

    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_DStringAppend(&ds, "prefix", 6);
    Et_FormatDString(&ds, format, Pass(a)...);
    std::string_view reference(Tcl_DStringValue(&ds) + 6,
                               static_cast<size_t>(Tcl_DStringLength(&ds) - 6));
    Check(AsEngineReads(reference) == reference,
          "Et_FormatDString's text read by the engine", piece);

    char *alloc = Et_FormatAlloc(format, Pass(a)...);
    std::string_view untilNul = reference.substr(0, reference.find('\0'));
    Check(untilNul == alloc, "Et_FormatAlloc", piece);
    Tcl_Free(alloc);

    Tcl_Obj *obj = Tcl_NewObj();
    Tcl_IncrRefCount(obj);
    int count = Et_FormatObj(obj, format, Pass(a)...);
    Tcl_Size length;
    const char *bytes = Tcl_GetStringFromObj(obj, &length);
    Check(std::string_view(bytes, static_cast<size_t>(length)) == reference,
          "Et_FormatObj", piece);
    Check(count == -1 || count == length, "Et_FormatObj count", piece);
    Tcl_DecrRefCount(obj);

    Et_FormatResult(interp, format, Pass(a)...);
    bytes = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
    Check(std::string_view(bytes, static_cast<size_t>(length)) == reference,
          "Et_FormatResult", piece);
    std::string evalText(untilNul);
    Tcl_DStringFree(&ds);

    std::string local = Outcome(interp,
                                Et_FormatEval(interp, format, Pass(a)...));
    std::string global = Outcome(
        globalInterp, Et_FormatGlobalEval(globalInterp, format, Pass(a)...));
    std::string expected = Outcome(
        yardstick, tclengine::Eval(yardstick, evalText.c_str()));
    Check(local == expected, "Et_FormatEval against Tcl_Eval", piece);
    Check(global == expected, "Et_FormatGlobalEval against Tcl_Eval", piece);
}

/*
 * One directive as the C library reads it: flags, width and precision
 * (given, or '*' for an argument), the conversion.
 */
struct CDirective {
    std::string flags;
    bool starWidth = false;
    int width = 0;
    bool hasPrecision = false;
    bool starPrecision = false;
    int precision = 0;
    char conversion = '\0';
};

/* Parses a directive that ScanDirective cut off; false when it is cut short. */
bool ParseDirective(std::string_view text, CDirective *d)
{
    size_t p = 1;
    auto ch = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
    while (ch(p) != '\0' && std::strchr(" #+-0=", ch(p)) != nullptr) {
        d->flags += ch(p++);
    }
    auto number = [&](int *value) {
        long n = 0;
        while (ch(p) >= '0' && ch(p) <= '9') {
            n = std::min(n * 10 + (ch(p++) - '0'), 1000000L);
        }
        *value = static_cast<int>(n);
    };
    if (ch(p) == '*') {
        d->starWidth = true;
        p++;
    } else {
        number(&d->width);
    }
    if (ch(p) == '.') {
        p++;
        d->hasPrecision = true;
        if (ch(p) == '*') {
            d->starPrecision = true;
            p++;
        } else {
            number(&d->precision);
        }
    }
    if (ch(p) == 'l') {
        p++;
    }
    d->conversion = ch(p);
    return d->conversion != '\0' && p + 1 == text.size();
}

/* Significant decimal digits of a whole number below 1e15. */
int SignificantDigits(double value)
{
    auto n = static_cast<long long>(std::fabs(value));
    while (n != 0 && n % 10 == 0) {
        n /= 10;
    }
    int digits = 0;
    for (; n != 0; n /= 10) {
        digits++;
    }
    return digits;
}

int IntegerDigits(double value)
{
    int digits = 1;
    for (auto n = static_cast<long long>(std::fabs(value)); n >= 10; n /= 10) {
        digits++;
    }
    return digits;
}

/*
 * Whether the engine and the C library mean the same by a directive with
 * these argument values. The engine's own conversions (%q %z %r %b %p %n
 * %' and the centre flag '=') have no C counterpart. Left out of the rest,
 * where the engine does on purpose what C does not: a width or precision
 * above the engine's caps, a negative '*' precision (the engine takes its
 * magnitude, C ignores it), the zero flag together with a precision, '-'
 * or '#' (the engine fills the precision with zeros), a zero value at
 * precision 0 (C prints no digit) or with '#x' (the engine writes the
 * prefix), a precision on %c (the engine repeats the character), a null
 * string, and '#' or '0' where C leaves them undefined. Floating-point
 * values are the engine's own approximation beyond 15 significant digits
 * and at ties, so only whole numbers below 1e15 whose digits all fit the
 * precision are compared; infinities and NaNs print as "Inf" and "NaN".
 */
bool SharedWithC(const CDirective &d, int width, int precision,
                 const Arg &value)
{
    char c = d.conversion;
    bool integer = std::strchr("diouxX", c) != nullptr;
    bool floating = std::strchr("feEgG", c) != nullptr;
    if (!integer && !floating && c != 'c' && c != 's') {
        return false;
    }
    bool zero = d.flags.find('0') != std::string::npos;
    bool alternate = d.flags.find('#') != std::string::npos;
    bool left = d.flags.find('-') != std::string::npos || width < 0;
    if (d.flags.find('=') != std::string::npos
        || std::abs(static_cast<long>(width)) > 990 || precision > 960
        || (d.starPrecision && precision < 0)) {
        return false;
    }
    if (integer) {
        if (zero && (d.hasPrecision || left || alternate)) {
            return false;
        }
        if (value.i == 0 && ((d.hasPrecision && precision == 0) || alternate)) {
            return false;
        }
        return !alternate || std::strchr("oxX", c) != nullptr;
    }
    if (c == 'c') {
        return !d.hasPrecision && !zero && !alternate;
    }
    if (c == 's') {
        return !value.null && !zero && !alternate;
    }
    /* Floating point. */
    double v = value.d;
    if (!std::isfinite(v) || v != std::trunc(v) || std::fabs(v) >= 1e15
        || (zero && left)) {
        return false;
    }
    int p = d.hasPrecision ? precision : 6;
    if (c == 'f') {
        return IntegerDigits(v) + p <= 15;
    }
    if (c == 'e' || c == 'E') {
        return p + 1 <= 15 && SignificantDigits(v) <= p + 1;
    }
    p = p == 0 ? 1 : p;
    return p <= 15 && SignificantDigits(v) <= p
           && (!alternate || IntegerDigits(v) <= p);
}

/* Formats one directive by the engine and by snprintf and compares. */
template <typename... A>
void CompareWithC(const std::string &ours, const std::string &theirs, A... a)
{
    char *text = Et_FormatAlloc(ours.c_str(), a...);
    int n = std::snprintf(nullptr, 0, theirs.c_str(), a...);
    std::string expected(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
    std::snprintf(expected.data(), expected.size(), theirs.c_str(), a...);
    expected.resize(std::strlen(expected.c_str()));
    bool same = AsEngineReads(expected) == text;
    Tcl_Free(text);
    Check(same, "the engine and snprintf", ours);
}

/*
 * The directive text, as the engine and as snprintf take it, with its
 * arguments: where both mean the same, their texts must agree.
 */
void CheckAgainstC(const std::string &directive, const std::vector<Arg> &args)
{
    CDirective d;
    if (!ParseDirective(directive, &d)) {
        return;
    }
    size_t k = 0;
    int width = d.width;
    int precision = d.precision;
    if (d.starWidth) {
        width = args.at(k++).i;
    }
    if (d.starPrecision) {
        precision = args.at(k++).i;
    }
    if (k >= args.size() || !SharedWithC(d, width, precision, args[k])) {
        return;
    }
    /* The C format: the same flags, width and precision, no 'l' (every
     * integer argument is an int). */
    std::string c = "%" + d.flags;
    c += d.starWidth ? "*" : d.width != 0 ? std::to_string(d.width) : "";
    if (d.hasPrecision) {
        c += d.starPrecision ? ".*" : "." + std::to_string(d.precision);
    }
    c += d.conversion;
    const Arg &v = args[k];
    auto finish = [&](auto... lead) {
        switch (v.type) {
        case ArgType::Int: CompareWithC(directive, c, lead..., v.i); break;
        case ArgType::Double: CompareWithC(directive, c, lead..., v.d); break;
        case ArgType::String:
            CompareWithC(directive, c, lead..., v.s.c_str());
            break;
        default: break;
        }
    };
    if (d.starWidth && d.starPrecision) {
        finish(args[0].i, args[1].i);
    } else if (d.starWidth || d.starPrecision) {
        finish(args[0].i);
    } else {
        finish();
    }
}

/*
 * The text of %q between double quotes is a Tcl word whose value is the
 * argument: evaluated (by set, in the yardstick interpreter), it gives
 * back exactly the argument's text as the engine reads it.
 */
void CheckQuoting(const Arg &arg)
{
    if (arg.null) {
        return;
    }
    char *script = Et_FormatAlloc("set ::quoted \"%q\"", arg.s.c_str());
    int code = tclengine::Eval(yardstick, script);
    Tcl_Free(script);
    std::string value = Tcl_GetStringResult(yardstick);
    Tcl_UnsetVar(yardstick, "::quoted", TCL_GLOBAL_ONLY);
    Tcl_UnsetVar(interp, "::quoted", TCL_GLOBAL_ONLY);
    Tcl_UnsetVar(globalInterp, "::quoted", TCL_GLOBAL_ONLY);
    Tcl_ResetResult(yardstick);
    std::string original = AsEngineReads(arg.s.c_str());
    if (code != TCL_OK || value != original) {
        std::fprintf(stderr, "%%q of \"%s\" evaluates to \"%s\" (code %d)\n",
                     original.c_str(), value.c_str(), code);
        std::abort();
    }
}

/* Calls RunFrontEnds with the piece's arguments, each as its C type. */
template <typename... A> void Dispatch(const Piece &piece, size_t k, A... a)
{
    if constexpr (sizeof...(A) < 3) {
        if (k < piece.args.size()) {
            const Arg &arg = piece.args[k];
            switch (arg.type) {
            case ArgType::Int: return Dispatch(piece, k + 1, a..., arg.i);
            case ArgType::Double: return Dispatch(piece, k + 1, a..., arg.d);
            case ArgType::String:
                return Dispatch(piece, k + 1, a...,
                                arg.null ? nullptr : arg.s.c_str());
            case ArgType::Owned:
                return Dispatch(piece, k + 1, a..., OwnedArg{&arg});
            case ArgType::Pointer: return Dispatch(piece, k + 1, a..., arg.p);
            case ArgType::Count:
                return Dispatch(piece, k + 1, a..., &countSlot);
            }
        }
    }
    RunFrontEnds(piece, a...);
}

} // namespace

/* An interpreter with only the commands that evaluated text may use. */
Tcl_Interp *StrippedInterp()
{
    Tcl_Interp *in = Tcl_CreateInterp();
    /* Leave a handful of commands that neither loop nor grow without
     * bound: formatted text is evaluated, and the fuzzer must not run
     * random programs. The namespace command goes with ::tcl, whose
     * ensemble it is. */
    const char *strip =
        "set keep {set list concat llength lindex return error incr append}\n"
        "foreach c [info commands] {\n"
        "    if {$c ni $keep && $c ni {foreach if namespace rename unset}} {\n"
        "        rename $c {}\n"
        "    }\n"
        "}\n"
        "foreach ns [namespace children ::] {namespace delete $ns}\n"
        "unset keep c ns\n"
        "rename if {}; rename foreach {}; rename unset {}; rename rename {}\n";
    if (tclengine::Eval(in, strip) != TCL_OK) {
        std::fprintf(stderr, "%s\n", Tcl_GetStringResult(in));
        std::abort();
    }
    return in;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    Tcl_FindExecutable((*argv)[0]);
    interp = StrippedInterp();
    globalInterp = StrippedInterp();
    yardstick = StrippedInterp();
    /* The evaluation trace writes to standard output. */
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    Et_EvalTraceFlag = in.ConsumeBool();
    std::string format = in.ConsumeRandomLengthString(4000);
    format.resize(std::strlen(format.c_str()));

    /* Cut the format into pieces of at most three arguments. */
    std::vector<Piece> pieces(1);
    size_t p = 0;
    while (p < format.size()) {
        size_t next = format.find('%', p);
        if (next == std::string::npos) {
            pieces.back().format.append(format, p, std::string::npos);
            break;
        }
        pieces.back().format.append(format, p, next - p);
        std::vector<ArgType> types;
        size_t end = ScanDirective(format, next, &types);
        if (pieces.back().args.size() + types.size() > 3) {
            pieces.emplace_back();
        }
        pieces.back().format.append(format, next, end - next);
        std::vector<Arg> args;
        for (ArgType t : types) {
            args.push_back(MakeArg(t, in));
            pieces.back().args.push_back(args.back());
        }
        std::string directive = format.substr(next, end - next);
        CheckAgainstC(directive, args);
        if (directive.back() == 'q' && !args.empty()) {
            CheckQuoting(args.back());
        }
        p = end;
    }
    for (const Piece &piece : pieces) {
        Dispatch(piece, 0);
    }
    return 0;
}
