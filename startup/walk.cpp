/*
 * walk.cpp --
 *
 *	The record walk of a wrapped executable, done natively for the
 *	start-up script: "_stowcask_walk channel doit where". A wrapped file
 *	is a stub, one record per attached file and a 16-byte trailer; each
 *	record is its payload followed by a tail of size (12), time (10),
 *	name, name length (3) and an 8-byte signature. The walk goes from the
 *	end of the file backwards, so the stub is never read.
 *
 *	With doit true every record is acted on: the first one met (the main
 *	script) fills the global _stowcask_progsrc, other scripts and binary
 *	files become built-in files, package files are only located in
 *	::stowcask::pkgInfo. A record whose fields are not numbers or whose
 *	lengths do not fit the file is an error naming the file, raised
 *	before any of the application has run.
 */

#include "startup/walk.h"

#include "builtin/store.h"
#include "commands/commands.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

/* The record kinds, by signature. */
enum class Kind { Scrambled, Plain, Binary, WholePackage, StublessPackage };

struct Signature {
    std::string_view text;
    Kind kind;
};

constexpr Signature Signatures[] = {
    {"@+sign+@", Kind::Scrambled},      {"@-sign-@", Kind::Plain},
    {"@*sign*@", Kind::Binary},         {"@#sign#@", Kind::WholePackage},
    {"@%sign%@", Kind::StublessPackage},
};

constexpr std::string_view TrailerMagic = "@->stowCask";

/* Raised to end the walk; the message is in the interpreter result. */
struct WalkError {};

class Walker {
public:
    Walker(Tcl_Interp *interp, Tcl_Channel chan, std::string where)
        : interp_(interp), chan_(chan), where_(std::move(where)) {}

    Tcl_WideInt Run(bool doit);

private:
    [[noreturn]] void Fail(const std::string &detail)
    {
        Tcl_SetObjResult(interp_, Tcl_ObjPrintf("%s is corrupted: %s",
                where_.c_str(), detail.c_str()));
        Tcl_SetErrorCode(interp_, "STOWCASK", "CORRUPTED", nullptr);
        throw WalkError();
    }

    /* Positions the channel at p (0 or negative) from the end. */
    void SeekEnd(Tcl_WideInt p)
    {
        if (Tcl_Seek(chan_, p, SEEK_END) < 0) {
            Tcl_SetObjResult(interp_, Tcl_ObjPrintf("error during seek on \"%s\": %s",
                    where_.c_str(), Tcl_PosixError(interp_)));
            throw WalkError();
        }
    }

    /* Reads exactly n bytes at the current position. */
    std::string ReadBytes(Tcl_WideInt n)
    {
        std::string bytes(static_cast<size_t>(n), '\0');
        if (n > 0 && Tcl_Read(chan_, bytes.data(), static_cast<int>(n)) != n) {
            Fail("an attachment record is cut short");
        }
        return bytes;
    }

    /*
     * Reads a number field: decimal digits with blanks around them, and a
     * minus sign where allowed.
     */
    Tcl_WideInt Number(const std::string &text, const char *what, bool signedOk)
    {
        size_t i = 0, end = text.size();
        while (i < end && text[i] == ' ') {
            i++;
        }
        while (end > i && text[end - 1] == ' ') {
            end--;
        }
        bool negative = signedOk && i < end && text[i] == '-';
        if (negative) {
            i++;
        }
        if (i == end || end - i > 15) {
            BadNumber(text, what);
        }
        Tcl_WideInt value = 0;
        for (; i < end; i++) {
            if (text[i] < '0' || text[i] > '9') {
                BadNumber(text, what);
            }
            value = value * 10 + (text[i] - '0');
        }
        return negative ? -value : value;
    }

    [[noreturn]] void BadNumber(const std::string &text, const char *what)
    {
        Fail(std::string("the ") + what + " field of an attachment record holds \""
             + text + "\", not a number");
    }

    /* Turns stored UTF-8 bytes into a Tcl value. */
    Tcl_Obj *FromUtf8(const std::string &bytes, bool trim)
    {
        Tcl_DString ds;
        Tcl_ExternalToUtfDString(utf8_, bytes.data(), static_cast<int>(bytes.size()), &ds);
        std::string_view text(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
        if (trim) {
            constexpr std::string_view blanks = " \t\n\r\v\f";
            size_t first = text.find_first_not_of(blanks);
            size_t last = text.find_last_not_of(blanks);
            text = first == std::string_view::npos
                    ? std::string_view() : text.substr(first, last - first + 1);
        }
        Tcl_Obj *obj = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
        Tcl_DStringFree(&ds);
        return obj;
    }

    Tcl_WideInt ImageEnd();
    void Act(int counter, Kind kind, const std::string &name, Tcl_WideInt time,
             Tcl_WideInt size, Tcl_WideInt p);

    Tcl_Interp *interp_;
    Tcl_Channel chan_;
    std::string where_;
    Tcl_Encoding utf8_ = nullptr;
    Tcl_WideInt fileSize_ = 0;
};

/*
 * Where the executable image at the start of the file ends, from its ELF
 * or PE headers (the end of the section headers, or of the last section),
 * or 0 when it is neither. Records never begin before that point; a stub
 * may carry more behind it, such as the records of an earlier wrapping.
 */
Tcl_WideInt Walker::ImageEnd()
{
    auto u16 = [](const unsigned char *b) { return b[0] | b[1] << 8; };
    auto u32 = [](const unsigned char *b) {
        return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16)
               | static_cast<uint32_t>(b[3]) << 24;
    };
    unsigned char head[64];
    if (Tcl_Seek(chan_, 0, SEEK_SET) < 0
            || Tcl_Read(chan_, reinterpret_cast<char *>(head), 64) != 64) {
        return 0;
    }
    if (std::memcmp(head, "\x7f" "ELF", 4) == 0 && head[4] == 2) {
        uint64_t shoff = u32(head + 40) | static_cast<uint64_t>(u32(head + 44)) << 32;
        return static_cast<Tcl_WideInt>(shoff + static_cast<uint64_t>(u16(head + 58)) * u16(head + 60));
    }
    if (head[0] == 'M' && head[1] == 'Z') {
        Tcl_WideInt peAt = u32(head + 60);
        unsigned char pe[24];
        if (peAt + 24 > fileSize_ || Tcl_Seek(chan_, peAt, SEEK_SET) < 0
                || Tcl_Read(chan_, reinterpret_cast<char *>(pe), 24) != 24
                || std::memcmp(pe, "PE\0\0", 4) != 0) {
            return 0;
        }
        int sections = u16(pe + 6);
        if (Tcl_Seek(chan_, peAt + 24 + u16(pe + 20), SEEK_SET) < 0) {
            return 0;
        }
        Tcl_WideInt end = 0;
        for (int i = 0; i < sections; i++) {
            unsigned char section[40];
            if (Tcl_Read(chan_, reinterpret_cast<char *>(section), 40) != 40) {
                return 0;
            }
            Tcl_WideInt last = static_cast<Tcl_WideInt>(u32(section + 20)) + u32(section + 16);
            end = last > end ? last : end;
        }
        return end;
    }
    return 0;
}

/* Acts on one record; the channel stands on its payload. */
void Walker::Act(int counter, Kind kind, const std::string &nameBytes,
                 Tcl_WideInt time, Tcl_WideInt size, Tcl_WideInt p)
{
    Tcl_Obj *name = FromUtf8(nameBytes, true);
    Tcl_IncrRefCount(name);
    struct Release {
        Tcl_Obj *obj;
        ~Release() { Tcl_DecrRefCount(obj); }
    } release{name};

    if (kind == Kind::WholePackage || kind == Kind::StublessPackage) {
        Tcl_Obj *info[4] = {Tcl_NewWideIntObj(p), Tcl_NewWideIntObj(size),
                            Tcl_NewWideIntObj(time),
                            Tcl_NewIntObj(kind == Kind::StublessPackage)};
        Tcl_Obj *array = Tcl_NewStringObj("::stowcask::pkgInfo", -1);
        Tcl_IncrRefCount(array);
        Tcl_Obj *ok = Tcl_ObjSetVar2(interp_, array, name, Tcl_NewListObj(4, info),
                                     TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
        Tcl_DecrRefCount(array);
        if (ok == nullptr) {
            throw WalkError();
        }
        return;
    }
    if (size > INT32_MAX - 1) {
        Fail("attachment record " + std::to_string(counter) + " is too large to load");
    }

    /* The payload, read straight into the block that the store keeps. */
    char *data = Tcl_Alloc(static_cast<unsigned>(size) + 1);
    if (size > 0 && Tcl_Read(chan_, data, static_cast<int>(size)) != size) {
        Tcl_Free(data);
        Fail("attachment record " + std::to_string(counter) + " is cut short");
    }
    data[size] = '\0';
    if (kind == Kind::Scrambled) {
        Et_Scramble(reinterpret_cast<unsigned char *>(data), static_cast<size_t>(size));
    }
    if (counter == 1 && kind != Kind::Binary) {
        Tcl_Obj *text = FromUtf8(std::string(data, static_cast<size_t>(size)), false);
        Tcl_Free(data);
        Tcl_SetVar2Ex(interp_, "_stowcask_progsrc", nullptr, text, TCL_GLOBAL_ONLY);
        Tcl_SetVar2Ex(interp_, "_stowcask_mainname", nullptr, name, TCL_GLOBAL_ONLY);
        return;
    }
    Et_BuiltinAdd(Tcl_GetString(name), data, static_cast<int>(size));
}

Tcl_WideInt Walker::Run(bool doit)
{
    utf8_ = Tcl_GetEncoding(nullptr, "utf-8");
    struct FreeEncoding {
        Tcl_Encoding enc;
        ~FreeEncoding() { Tcl_FreeEncoding(enc); }
    } freeEncoding{utf8_};

    fileSize_ = Tcl_Seek(chan_, 0, SEEK_END);
    if (fileSize_ < 16) {
        SeekEnd(-fileSize_);
        return 0;
    }
    SeekEnd(-16);
    if (ReadBytes(16).compare(0, TrailerMagic.size(), TrailerMagic) != 0) {
        SeekEnd(-fileSize_);
        return 0;
    }

    Tcl_WideInt p = -16;
    for (int counter = 1;; counter++) {
        if (fileSize_ + p < 8) {
            Fail("attachment record " + std::to_string(counter)
                 + " reaches before the start of the file");
        }
        p -= 8;
        SeekEnd(p);
        std::string sign = ReadBytes(8);
        const Signature *found = nullptr;
        for (const Signature &s : Signatures) {
            if (sign == s.text) {
                found = &s;
            }
        }
        if (found == nullptr) {
            break;
        }
        auto field = [&](Tcl_WideInt width) {
            if (fileSize_ + p < width) {
                Fail("attachment record " + std::to_string(counter)
                     + " reaches before the start of the file");
            }
            p -= width;
            SeekEnd(p);
            return ReadBytes(width);
        };
        Tcl_WideInt nameLength = Number(field(3), "name length", false);
        std::string name = field(nameLength);
        Tcl_WideInt time = Number(field(10), "time", true);
        Tcl_WideInt size = Number(field(12), "size", false);
        if (fileSize_ + p < size) {
            Fail("attachment record " + std::to_string(counter) + " ("
                 + Tcl_GetString(FromUtf8(name, true))
                 + ") is longer than the file");
        }
        p -= size;
        SeekEnd(p);
        if (doit) {
            Act(counter, found->kind, name, time, size, p);
        }
    }
    p += 8;
    if (p < 0 && fileSize_ + p < ImageEnd()) {
        Fail("its attachment records reach into the executable in front of them");
    }
    SeekEnd(p == 0 ? -fileSize_ : p);
    return -p;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_WalkCmd --
 *
 *	"_stowcask_walk channel doit ?where?": walks the attachment records
 *	of the file open on channel (binary mode), acting on them when doit
 *	is true. where names the file in error messages.
 *
 * Results:
 *	The attachment length, 0 for a file without attachments; the channel
 *	is left on the first byte after the stub, or at the start of the
 *	file. TCL_ERROR for a corrupted file.
 *
 * Side effects:
 *	With doit true: built-in files, ::stowcask::pkgInfo elements and the
 *	globals _stowcask_progsrc and _stowcask_mainname.
 *
 *----------------------------------------------------------------------
 */

int Et_WalkCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3 && objc != 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "channel doit ?where?");
        return TCL_ERROR;
    }
    int mode;
    Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(objv[1]), &mode);
    int doit;
    if (chan == nullptr || Tcl_GetBooleanFromObj(interp, objv[2], &doit) != TCL_OK) {
        return TCL_ERROR;
    }
    Walker walker(interp, chan, objc == 4 ? Tcl_GetString(objv[3]) : "the wrapped file");
    try {
        Tcl_WideInt length = walker.Run(doit != 0);
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(length));
    } catch (const WalkError &) {
        Et_BuiltinMountsChanged();
        return TCL_ERROR;
    }
    Et_BuiltinMountsChanged();
    return TCL_OK;
}
