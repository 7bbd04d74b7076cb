/*
 * listfile.cpp --
 *
 *	The wrapping tool's list-file reader and its command
 *	_stowcask_readlist. A list file names one file a line, as Windows
 *	programs write such files: the text is UTF-16 after a UTF-16
 *	byte-order mark, else UTF-8 (after a UTF-8 mark, or when the bytes
 *	read back as UTF-8 unchanged), else the system encoding. White space
 *	around a line is dropped (the characters "string trim" drops), and so
 *	are the double quotes around a whole line (Explorer's "Copy as
 *	path"). Empty lines give no name; a name with a NUL character in it
 *	is refused. The encodings are Tcl's own, so a name is decoded exactly
 *	as "encoding convertfrom" decodes it.
 */

#include "tool/listfile.h"
#include "tool/tool.h"

#include "common/tclhelp.h"

#include <tcl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

/*
 * The characters Tcl's "string trim" drops by default (tclCmdMZ.c,
 * tclDefaultTrimSet): ASCII white space, NUL and Unicode's spaces.
 */
constexpr std::array<Tcl_UniChar, 30> TrimSet = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x00,   0x85,
    0xA0,   0x1680, 0x180E, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
    0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x200B, 0x2028,
    0x2029, 0x202F, 0x205F, 0x2060, 0x3000, 0xFEFF};

bool Trimmed(Tcl_UniChar ch)
{
    return std::find(TrimSet.begin(), TrimSet.end(), ch) != TrimSet.end();
}

/* A line of Tcl's internal UTF-8 without the trim set's characters
 * around it. */
std::string_view Trim(std::string_view line)
{
    const char *start = line.data();
    const char *end = start + line.size();
    while (start < end) {
        Tcl_UniChar ch = 0;
        int n = Tcl_UtfToUniChar(start, &ch);
        if (!Trimmed(ch)) {
            break;
        }
        start += n;
    }
    while (end > start) {
        const char *prev = Tcl_UtfPrev(end, start);
        Tcl_UniChar ch = 0;
        Tcl_UtfToUniChar(prev, &ch);
        if (!Trimmed(ch)) {
            break;
        }
        end = prev;
    }
    return {start, static_cast<size_t>(end - start)};
}

/* Bytes of an external encoding (null: the system's) as internal UTF-8. */
std::string Decode(const char *encodingName, std::string_view bytes)
{
    Tcl_Encoding encoding = nullptr;
    if (encodingName != nullptr) {
        encoding = Tcl_GetEncoding(nullptr, encodingName);
    }
    tclhelp::DString text;
    Tcl_ExternalToUtfDString(encoding, bytes.data(),
                             static_cast<int>(bytes.size()), text.get());
    if (encoding != nullptr) {
        Tcl_FreeEncoding(encoding);
    }
    return std::string(text.view());
}

/*
 * UTF-16 units in this machine's byte order as internal UTF-8, by Tcl's
 * "unicode" encoding, in pieces cut after each high surrogate that
 * another high surrogate follows. Tcl 9.0's decoder, given such a pair,
 * takes up the second unit again and again as the one after the first,
 * writing past its output buffer without end (on the stack, for a short
 * text); a piece that ends in a lone high surrogate is finished as the
 * whole text would be, so the cuts change no character.
 */
std::string DecodeUtf16(std::string_view units)
{
    auto unit = [&](size_t i) {
        uint16_t u;
        std::memcpy(&u, units.data() + i, 2);
        return u;
    };
    auto high = [](uint16_t u) { return (u & 0xFC00) == 0xD800; };
    std::string text;
    size_t start = 0;
    for (size_t i = 0; i + 3 < units.size(); i += 2) {
        if (high(unit(i)) && high(unit(i + 2))) {
            text += Decode("unicode", units.substr(start, i + 2 - start));
            start = i + 2;
        }
    }
    return text + Decode("unicode", units.substr(start));
}

/* Whether UTF-8 text decoded from bytes encodes back to the same bytes. */
bool ReadsBack(const std::string &text, std::string_view bytes)
{
    Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    tclhelp::DString back;
    Tcl_UtfToExternalDString(utf8, text.data(), static_cast<int>(text.size()),
                             back.get());
    Tcl_FreeEncoding(utf8);
    return back.view() == bytes;
}

/* The text of a list file, or the problem with it. */
listfile::Problem Text(std::string_view bytes, std::string &text)
{
    if (bytes.substr(0, 2) == "\xff\xfe" || bytes.substr(0, 2) == "\xfe\xff") {
        if (bytes.size() % 2 != 0) {
            return listfile::Problem::OddUtf16;
        }
        /* Tcl's "unicode" is UTF-16 in this machine's byte order. */
        constexpr bool little = std::endian::native == std::endian::little;
        std::string units(bytes.substr(2));
        if ((bytes[0] == '\xff') != little) {
            for (size_t i = 0; i + 1 < units.size(); i += 2) {
                std::swap(units[i], units[i + 1]);
            }
        }
        text = DecodeUtf16(units);
    } else if (bytes.substr(0, 3) == "\xef\xbb\xbf") {
        text = Decode("utf-8", bytes.substr(3));
    } else {
        text = Decode("utf-8", bytes);
        if (!ReadsBack(text, bytes)) {
            text = Decode(nullptr, bytes);
        }
    }
    return listfile::Problem::None;
}

} // namespace

namespace listfile {

/*
 *----------------------------------------------------------------------
 *
 * listfile::Read --
 *
 *	The names of a list file's bytes, in the order of their lines.
 *
 * Results:
 *	The names, or the problem that makes the file unusable (and no
 *	names).
 *
 *----------------------------------------------------------------------
 */

Names Read(std::string_view bytes)
{
    Names result;
    std::string text;
    result.problem = Text(bytes, text);
    if (result.problem != Problem::None) {
        return result;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        /* A line ends at LF, CR LF or a CR alone. */
        size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        if (end == std::string_view::npos) {
            rest = {};
        } else {
            size_t skip = rest.substr(end, 2) == "\r\n" ? 2 : 1;
            rest.remove_prefix(end + skip);
        }
        line = Trim(line);
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
            line = line.substr(1, line.size() - 2);
        }
        if (line.empty()) {
            continue;
        }
        /* NUL is "\xc0\x80" in Tcl's internal UTF-8. */
        if (line.find("\xc0\x80") != std::string_view::npos) {
            return Names{{}, Problem::Nul};
        }
        result.names.emplace_back(line);
    }
    return result;
}

const char *Message(Problem problem)
{
    switch (problem) {
    case Problem::OddUtf16:
        return "The list file is not valid UTF-16 (an odd number of bytes).";
    case Problem::Nul: return "A name in the list file has a NUL character.";
    case Problem::None: break;
    }
    return "";
}

} // namespace listfile

/*
 *----------------------------------------------------------------------
 *
 * Et_ReadListCmd --
 *
 *	"_stowcask_readlist path": the names of a list file.
 *
 * Results:
 *	The list of names; an error whose message is one sentence (the file
 *	cannot be read, or Message's) and whose code is STOWCASK LISTFILE,
 *	which the tool reports with the file's name.
 *
 *----------------------------------------------------------------------
 */

int Et_ReadListCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "path");
        return TCL_ERROR;
    }
    const char *failure = nullptr;
    listfile::Names read;
    if (Et_SlurpFile(interp, objv[1]) != TCL_OK) {
        failure = "File to wrap not found.";
    } else {
        Tcl_Size length = 0;
        const unsigned char *bytes = tclengine::GetBytes(
            nullptr, Tcl_GetObjResult(interp), &length);
        read = listfile::Read(
            std::string_view(reinterpret_cast<const char *>(bytes),
                             static_cast<size_t>(length)));
        if (read.problem != listfile::Problem::None) {
            failure = listfile::Message(read.problem);
        }
    }
    if (failure != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(failure, -1));
        Tcl_SetErrorCode(interp, "STOWCASK", "LISTFILE", nullptr);
        return TCL_ERROR;
    }
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    for (const std::string &name : read.names) {
        Tcl_ListObjAppendElement(
            nullptr, names,
            Tcl_NewStringObj(name.data(), static_cast<int>(name.size())));
    }
    Tcl_SetObjResult(interp, names);
    return TCL_OK;
}
