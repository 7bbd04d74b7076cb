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
 *	Et_FormatEval and Et_FormatGlobalEval run the text in an interpreter
 *	that has only a few commands that can neither loop nor allocate
 *	without bound.
 */

#include "format/format.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <tcl.h>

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

Tcl_Interp *interp;
int countSlot;

void Check(bool ok, const char *what, const Piece &piece)
{
    if (!ok) {
        std::fprintf(stderr, "format front ends disagree: %s (format \"%s\")\n",
                     what, piece.format.c_str());
        std::abort();
    }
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
    char *copy = Tcl_Alloc(static_cast<unsigned>(s.size() + 1));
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

    char *alloc = Et_FormatAlloc(format, Pass(a)...);
    std::string_view untilNul = reference.substr(0, reference.find('\0'));
    Check(untilNul == alloc, "Et_FormatAlloc", piece);
    Tcl_Free(alloc);

    Tcl_Obj *obj = Tcl_NewObj();
    Tcl_IncrRefCount(obj);
    int count = Et_FormatObj(obj, format, Pass(a)...);
    int length;
    const char *bytes = Tcl_GetStringFromObj(obj, &length);
    Check(std::string_view(bytes, static_cast<size_t>(length)) == reference,
          "Et_FormatObj", piece);
    Check(count == -1 || count == length, "Et_FormatObj count", piece);
    Tcl_DecrRefCount(obj);

    Et_FormatResult(interp, format, Pass(a)...);
    bytes = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
    Check(std::string_view(bytes, static_cast<size_t>(length)) == reference,
          "Et_FormatResult", piece);
    Tcl_DStringFree(&ds);

    Et_FormatEval(interp, format, Pass(a)...);
    Et_FormatGlobalEval(interp, format, Pass(a)...);
    Tcl_ResetResult(interp);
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

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    Tcl_FindExecutable((*argv)[0]);
    interp = Tcl_CreateInterp();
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
    if (Tcl_Eval(interp, strip) != TCL_OK) {
        std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
        std::abort();
    }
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
        for (ArgType t : types) {
            pieces.back().args.push_back(MakeArg(t, in));
        }
        p = end;
    }
    for (const Piece &piece : pieces) {
        Dispatch(piece, 0);
    }
    return 0;
}
