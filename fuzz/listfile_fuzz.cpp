/*
 * listfile_fuzz.cpp --
 *
 *	Fuzz target of the wrapping tool's list-file reader (tool/listfile.cpp).
 *	Two properties on every input:
 *	- Against a model: the input's bytes read by the reader give what the
 *	  Tcl procedure the reader replaced gives (kept here as the model,
 *	  run in an interpreter of its own): the same names in the same order,
 *	  or the same refusal. It decodes with the same Tcl encodings but
 *	  splits, trims and unquotes with Tcl's own string commands and a
 *	  regular expression.
 *	- Round trip: names the input chooses from a small alphabet (ASCII,
 *	  Latin-1 and CJK letters, blanks and quotes inside a name) written
 *	  as a list file in UTF-8 or UTF-16 of either byte order, with or
 *	  without a byte-order mark, with any line ends, blank lines, white
 *	  space around a line and quotes around a name, read back as the
 *	  same names.
 *	The system encoding is ISO 8859-1, one of Tcl's built-in encodings,
 *	so that every run decodes alike.
 */

#include "common/tclengine.h"
#include "tool/listfile.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <tcl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

Tcl_Interp *interp = nullptr;

/* The reader as it was, in Tcl, on the bytes of a list file. */
constexpr const char *ModelScript = R"tcl(
# The reader keeps Tcl 8.6's conversions, which Tcl 9 names the profile
# tcl8 (its default is strict).
set ::profile [expr {[package vsatisfies [package provide Tcl] 9-]
        ? {-profile tcl8} : {}}]
# UTF-16 in this machine's byte order, decoded by Tcl in pieces cut after
# a high surrogate that another high surrogate follows: Tcl 9.0's decoder
# writes past its buffer without end on such a pair.
proc utf16 {data} {
    binary scan $data [expr {$::tcl_platform(byteOrder) eq "littleEndian"
            ? "su*" : "Su*"}] units
    set text ""
    set start 0
    for {set i 0} {$i + 1 < [llength $units]} {incr i} {
        if {([lindex $units $i] & 0xFC00) == 0xD800
                && ([lindex $units $i+1] & 0xFC00) == 0xD800} {
            append text [encoding convertfrom {*}$::profile unicode \
                    [string range $data [expr {2 * $start}] [expr {2 * $i + 1}]]]
            set start [expr {$i + 1}]
        }
    }
    append text [encoding convertfrom {*}$::profile unicode \
            [string range $data [expr {2 * $start}] end]]
}
proc model {data} {
    if {[string range $data 0 1] in {"\xff\xfe" "\xfe\xff"}} {
        if {[string length $data] % 2} {
            return [list error OddUtf16]
        }
        set little [expr {$::tcl_platform(byteOrder) eq "littleEndian"}]
        if {([string index $data 0] eq "\xff") != $little} {
            binary scan $data S* units
            set data [binary format s* $units]
        }
        set text [utf16 [string range $data 2 end]]
    } elseif {[string range $data 0 2] eq "\xef\xbb\xbf"} {
        set text [encoding convertfrom {*}$::profile utf-8 [string range $data 3 end]]
    } else {
        set text [encoding convertfrom {*}$::profile utf-8 $data]
        if {[encoding convertto {*}$::profile utf-8 $text] ne $data} {
            set text [encoding convertfrom {*}$::profile [encoding system] $data]
        }
    }
    # The characters "string trim" drops, dropped by a regular expression:
    # Tcl 8.6.13's own trim mangles a character that ends in byte A0 after
    # a dropped NUL ([string trim "\0\ue220"] is two bytes of its three).
    set blank "\[\t\n\v\f\r \0\u0085\u00a0\u1680\u180e\u2000-\u200b\u2028\u2029\u202f\u205f\u2060\u3000\ufeff\]"
    set names {}
    foreach line [split [string map {\r\n \n \r \n} $text] \n] {
        regsub -all "^$blank+|$blank+\$" $line {} line
        if {[string length $line] >= 2 && [string index $line 0] eq "\""
                && [string index $line end] eq "\""} {
            set line [string range $line 1 end-1]
        }
        if {$line eq ""} {
            continue
        }
        if {[string first \0 $line] >= 0} {
            return [list error Nul]
        }
        lappend names $line
    }
    return [list ok $names]
}
)tcl";

const char *ProblemName(listfile::Problem problem)
{
    switch (problem) {
    case listfile::Problem::OddUtf16: return "OddUtf16";
    case listfile::Problem::Nul: return "Nul";
    case listfile::Problem::None: break;
    }
    return "ok";
}

/* The reader's result in the model's form. */
std::string AsModel(const listfile::Names &read)
{
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(result);
    if (read.problem != listfile::Problem::None) {
        Tcl_ListObjAppendElement(nullptr, result,
                                 Tcl_NewStringObj("error", -1));
        Tcl_ListObjAppendElement(
            nullptr, result, Tcl_NewStringObj(ProblemName(read.problem), -1));
    } else {
        Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
        for (const std::string &name : read.names) {
            Tcl_ListObjAppendElement(
                nullptr, names,
                Tcl_NewStringObj(name.data(), static_cast<int>(name.size())));
        }
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj("ok", -1));
        Tcl_ListObjAppendElement(nullptr, result, names);
    }
    std::string text = Tcl_GetString(result);
    Tcl_DecrRefCount(result);
    return text;
}

void CheckAgainstModel(const uint8_t *data, size_t size)
{
    listfile::Names read = listfile::Read(
        std::string_view(reinterpret_cast<const char *>(data), size));
    Tcl_Obj *command[2] = {Tcl_NewStringObj("model", -1),
                           Tcl_NewByteArrayObj(data, static_cast<int>(size))};
    Tcl_Obj *call = Tcl_NewListObj(2, command);
    Tcl_IncrRefCount(call);
    if (Tcl_EvalObjEx(interp, call, TCL_EVAL_GLOBAL) != TCL_OK) {
        std::fprintf(stderr, "model failed: %s\n", Tcl_GetStringResult(interp));
        std::abort();
    }
    Tcl_DecrRefCount(call);
    std::string expected = Tcl_GetStringResult(interp);
    std::string got = AsModel(read);
    if (got != expected) {
        std::fprintf(stderr, "reader: %s\nmodel:  %s\n", got.c_str(),
                     expected.c_str());
        std::abort();
    }
}

/* Code points a name is made of: solid ones may start or end it, the
 * others only stand inside. */
constexpr Tcl_UniChar Solid[] = {'a',  'B', '0',  '.',    '/',
                                 '\\', '_', 0xE9, 0x65E5, 0x672C};
constexpr Tcl_UniChar Inner[] = {' ', '\t', '"', 0xA0, 0x3000};
/* White space that may stand around a line. */
constexpr Tcl_UniChar Blank[] = {' ', '\t', 0x3000, 0xFEFF};

void AppendUtf8(std::string &out, Tcl_UniChar ch)
{
    char buf[TCL_UTF_MAX];
    out.append(buf, static_cast<size_t>(Tcl_UniCharToUtf(ch, buf)));
}

void CheckRoundTrip(FuzzedDataProvider &in)
{
    enum Form { Utf8, Utf8Bom, Utf16Le, Utf16Be };
    Form form = static_cast<Form>(in.ConsumeIntegralInRange(0, 3));
    std::vector<std::string> names;
    std::vector<Tcl_UniChar> text;
    size_t count = in.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < count; i++) {
        size_t length = in.ConsumeIntegralInRange<size_t>(1, 12);
        std::vector<Tcl_UniChar> name;
        for (size_t k = 0; k < length; k++) {
            bool edge = k == 0 || k + 1 == length;
            name.push_back(edge || in.ConsumeBool()
                               ? Solid[in.ConsumeIntegralInRange<size_t>(
                                   0, std::size(Solid) - 1)]
                               : Inner[in.ConsumeIntegralInRange<size_t>(
                                   0, std::size(Inner) - 1)]);
        }
        std::string utf8;
        for (Tcl_UniChar ch : name) {
            AppendUtf8(utf8, ch);
        }
        names.push_back(utf8);
        /* Blank lines, white space and quotes around the name. */
        while (in.ConsumeBool()) {
            text.push_back(Blank[in.ConsumeIntegralInRange<size_t>(
                0, std::size(Blank) - 1)]);
        }
        bool quoted = in.ConsumeBool();
        if (quoted) {
            text.push_back('"');
        }
        text.insert(text.end(), name.begin(), name.end());
        if (quoted) {
            text.push_back('"');
        }
        while (in.ConsumeBool()) {
            text.push_back(Blank[in.ConsumeIntegralInRange<size_t>(
                0, std::size(Blank) - 1)]);
        }
        if (i + 1 < count || in.ConsumeBool()) {
            switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0: text.push_back('\n'); break;
            case 1:
                text.push_back('\r');
                text.push_back('\n');
                break;
            case 2: text.push_back('\r'); break;
            default:
                text.push_back('\n');
                text.push_back('\n');
                break;
            }
        }
    }
    std::string bytes;
    if (form == Utf8Bom) {
        bytes = "\xef\xbb\xbf";
    } else if (form == Utf16Le) {
        bytes = "\xff\xfe";
    } else if (form == Utf16Be) {
        bytes = "\xfe\xff";
    }
    for (Tcl_UniChar ch : text) {
        if (form == Utf16Le) {
            bytes += static_cast<char>(ch & 0xFF);
            bytes += static_cast<char>(ch >> 8);
        } else if (form == Utf16Be) {
            bytes += static_cast<char>(ch >> 8);
            bytes += static_cast<char>(ch & 0xFF);
        } else {
            AppendUtf8(bytes, ch);
        }
    }
    listfile::Names read = listfile::Read(bytes);
    if (read.problem != listfile::Problem::None || read.names != names) {
        std::fprintf(
            stderr, "round trip of form %d lost names: %zu written, %zu read\n",
            static_cast<int>(form), names.size(), read.names.size());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    Tcl_FindExecutable((*argv)[0]);
    Tcl_SetSystemEncoding(nullptr, "iso8859-1");
    interp = Tcl_CreateInterp();
    if (tclengine::Eval(interp, ModelScript) != TCL_OK) {
        std::fprintf(stderr, "model: %s\n", Tcl_GetStringResult(interp));
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CheckAgainstModel(data, size);
    FuzzedDataProvider in(data, size);
    CheckRoundTrip(in);
    return 0;
}
