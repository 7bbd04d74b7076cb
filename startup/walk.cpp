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
#include "startup/readat.h"
#include "commands/commands.h"
#include "winres/winres.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

/*
 * Where the attachments of a file of size bytes end: in front of the
 * certificate table that signing appends to a Windows executable, else at
 * the end of the file.
 */
Tcl_WideInt AttachmentsEnd(PositionedReader &reader, Tcl_WideInt size)
{
    return static_cast<Tcl_WideInt>(winres::AttachmentsEnd(
            [&reader](uint64_t pos, char *dst, size_t n) {
                return reader.Read(static_cast<Tcl_WideInt>(pos), dst,
                                   static_cast<Tcl_WideInt>(n));
            },
            static_cast<uint64_t>(size)));
}

int TestAttachments(Tcl_Interp *interp, Tcl_Obj *const objv[], bool damaged);

/* Raised to end the walk; the message is in the interpreter result. */
struct WalkError {};

class Walker {
public:
    Walker(Tcl_Interp *interp, Tcl_Channel chan, std::string where)
        : interp_(interp), chan_(chan), reader_(chan), where_(std::move(where)) {}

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
        if (Tcl_Seek(chan_, p - signedTail_, SEEK_END) < 0) {
            Tcl_SetObjResult(interp_, Tcl_ObjPrintf("error during seek on \"%s\": %s",
                    where_.c_str(), Tcl_PosixError(interp_)));
            throw WalkError();
        }
    }

    /* Reads exactly n bytes at p (0 or negative) from the end. */
    std::string ReadBytes(Tcl_WideInt p, Tcl_WideInt n)
    {
        std::string bytes(static_cast<size_t>(n), '\0');
        if (!reader_.Read(fileSize_ + p, bytes.data(), n)) {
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
    Tcl_Obj *FromUtf8(std::string_view bytes, bool trim)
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

    /* One record found by the walk; pos is its payload's file offset. */
    struct Record {
        int counter;
        Kind kind;
        std::string name;
        Tcl_WideInt time, size, pos;
    };

    Tcl_WideInt ImageEnd();
    std::vector<char *> LoadPayloads(const std::vector<Record> &records);
    void Act(const Record &rec, char *data);

    Tcl_Interp *interp_;
    Tcl_Channel chan_;
    PositionedReader reader_;
    std::string where_;
    Tcl_Encoding utf8_ = nullptr;
    Tcl_WideInt fileSize_ = 0;     /* where the attachments end */
    Tcl_WideInt signedTail_ = 0;   /* the certificate table behind them */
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
    auto read = [this](Tcl_WideInt pos, unsigned char *dst, Tcl_WideInt n) {
        return pos + n <= fileSize_ && reader_.Read(pos, reinterpret_cast<char *>(dst), n);
    };
    unsigned char head[64];
    if (!read(0, head, 64)) {
        return 0;
    }
    if (std::memcmp(head, "\x7f" "ELF", 4) == 0 && head[4] == 2) {
        uint64_t shoff = u32(head + 40) | static_cast<uint64_t>(u32(head + 44)) << 32;
        return static_cast<Tcl_WideInt>(shoff + static_cast<uint64_t>(u16(head + 58)) * u16(head + 60));
    }
    if (head[0] == 'M' && head[1] == 'Z') {
        Tcl_WideInt peAt = u32(head + 60);
        unsigned char pe[24];
        if (!read(peAt, pe, 24) || std::memcmp(pe, "PE\0\0", 4) != 0) {
            return 0;
        }
        int sections = u16(pe + 6);
        Tcl_WideInt at = peAt + 24 + u16(pe + 20);
        Tcl_WideInt end = 0;
        for (int i = 0; i < sections; i++, at += 40) {
            unsigned char section[40];
            if (!read(at, section, 40)) {
                return 0;
            }
            Tcl_WideInt last = static_cast<Tcl_WideInt>(u32(section + 20)) + u32(section + 16);
            end = last > end ? last : end;
        }
        return end;
    }
    return 0;
}

/* Registers one record that the walk found, its payload at data. */
void Walker::Act(const Record &rec, char *data)
{
    Tcl_Obj *name = FromUtf8(rec.name, true);
    Tcl_IncrRefCount(name);
    struct Release {
        Tcl_Obj *obj;
        ~Release() { Tcl_DecrRefCount(obj); }
    } release{name};

    if (rec.kind == Kind::WholePackage || rec.kind == Kind::StublessPackage) {
        Tcl_Obj *info[4] = {Tcl_NewWideIntObj(rec.pos - fileSize_ - signedTail_),
                            Tcl_NewWideIntObj(rec.size), Tcl_NewWideIntObj(rec.time),
                            Tcl_NewIntObj(rec.kind == Kind::StublessPackage)};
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
    if (rec.kind == Kind::Scrambled) {
        Et_Scramble(reinterpret_cast<unsigned char *>(data), static_cast<size_t>(rec.size));
    }
    if (rec.counter == 1 && rec.kind != Kind::Binary) {
        Tcl_Obj *text = FromUtf8(std::string_view(data, static_cast<size_t>(rec.size)), false);
        Tcl_SetVar2Ex(interp_, "_stowcask_progsrc", nullptr, text, TCL_GLOBAL_ONLY);
        Tcl_SetVar2Ex(interp_, "_stowcask_mainname", nullptr, name, TCL_GLOBAL_ONLY);
        return;
    }
    Et_BuiltinAdd(Tcl_GetString(name), data, static_cast<int>(rec.size));
}

/*
 * Reads the payloads of all records but package files. Records lie back
 * to back, so each run of them between package files is read with one
 * system call into one block that the store keeps for good; the first
 * byte of the tail behind each payload, no longer needed, becomes the NUL
 * that ends it. Returns the payload addresses, by record.
 */
std::vector<char *> Walker::LoadPayloads(const std::vector<Record> &records)
{
    std::vector<char *> data(records.size(), nullptr);
    auto isPackage = [](const Record &r) {
        return r.kind == Kind::WholePackage || r.kind == Kind::StublessPackage;
    };
    /* records run from the end of the file backwards. */
    size_t i = records.size();
    while (i > 0) {
        if (isPackage(records[i - 1])) {
            i--;
            continue;
        }
        size_t first = i - 1;     /* earliest in the file */
        size_t last = first;
        while (last > 0 && !isPackage(records[last - 1])) {
            last--;
        }
        Tcl_WideInt start = records[first].pos;
        Tcl_WideInt end = records[last].pos + records[last].size + 1;
        char *block = Et_AllocatePayloads(static_cast<size_t>(end - start));
        if (!reader_.Read(start, block, end - start)) {
            Fail("attachment record " + std::to_string(records[first].counter)
                 + " is cut short");
        }
        for (size_t k = last; k <= first; k++) {
            data[k] = block + (records[k].pos - start);
            data[k][records[k].size] = '\0';
        }
        i = last;
    }
    return data;
}

Tcl_WideInt Walker::Run(bool doit)
{
    utf8_ = Tcl_GetEncoding(nullptr, "utf-8");
    struct FreeEncoding {
        Tcl_Encoding enc;
        ~FreeEncoding() { Tcl_FreeEncoding(enc); }
    } freeEncoding{utf8_};

    fileSize_ = Tcl_Seek(chan_, 0, SEEK_END);
    if (fileSize_ < 0) {
        SeekEnd(0);
    }
    Tcl_WideInt end = AttachmentsEnd(reader_, fileSize_);
    signedTail_ = fileSize_ - end;
    fileSize_ = end;
    if (fileSize_ < 16
            || ReadBytes(-16, 16).compare(0, TrailerMagic.size(), TrailerMagic) != 0) {
        SeekEnd(-fileSize_);
        return 0;
    }

    /*
     * First every tail is read and checked, so a corrupted file is refused
     * before anything is loaded. A tail is at most 8 + 3 + 999 + 10 + 12
     * bytes: one read of the stretch in front of p holds it whole.
     */
    std::vector<Record> records;
    Tcl_WideInt p = -16;
    for (int counter = 1;; counter++) {
        Tcl_WideInt windowEnd = fileSize_ + p;
        Tcl_WideInt windowStart = windowEnd > 1040 ? windowEnd - 1040 : 0;
        std::string window = ReadBytes(windowStart - fileSize_, windowEnd - windowStart);
        auto take = [&](Tcl_WideInt width) {
            if (fileSize_ + p < width) {
                Fail("attachment record " + std::to_string(counter)
                     + " reaches before the start of the file");
            }
            p -= width;
            return window.substr(static_cast<size_t>(fileSize_ + p - windowStart),
                                 static_cast<size_t>(width));
        };
        std::string sign = take(8);
        const Signature *found = nullptr;
        for (const Signature &s : Signatures) {
            if (sign == s.text) {
                found = &s;
            }
        }
        if (found == nullptr) {
            p += 8;
            break;
        }
        Record rec;
        rec.counter = counter;
        rec.kind = found->kind;
        Tcl_WideInt nameLength = Number(take(3), "name length", false);
        rec.name = take(nameLength);
        rec.time = Number(take(10), "time", true);
        rec.size = Number(take(12), "size", false);
        if (fileSize_ + p < rec.size) {
            Fail("attachment record " + std::to_string(counter) + " (" + rec.name
                 + ") is longer than the file");
        }
        bool package = rec.kind == Kind::WholePackage
                || rec.kind == Kind::StublessPackage;
        if (!package && rec.size > INT32_MAX - 1) {
            Fail("attachment record " + std::to_string(counter)
                 + " is too large to load");
        }
        p -= rec.size;
        rec.pos = fileSize_ + p;
        records.push_back(std::move(rec));
    }
    if (p < 0 && fileSize_ + p < ImageEnd()) {
        Fail("its attachment records reach into the executable in front of them");
    }

    if (doit) {
        std::vector<char *> data = LoadPayloads(records);
        for (size_t i = 0; i < records.size(); i++) {
            Act(records[i], data[i]);
        }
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
    int code = TCL_OK;
    try {
        Tcl_WideInt length = walker.Run(doit != 0);
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(length));
    } catch (const WalkError &) {
        code = TCL_ERROR;
    }
    if (doit) {
        /* The store gained names: path lookups Tcl cached are redone. */
        Et_BuiltinMountsChanged();
    }
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_ProbeCmd --
 *
 *	"_stowcask_probe path": what ::stowcask::iswrapped answers, for the
 *	start-up script, which tests the running executable this way at
 *	every start: an open binary channel on the file, standing at its
 *	end, when the file ends with an attachment trailer, else the empty
 *	string. A wrapped executable whose trailer is damaged (no trailer,
 *	yet a record signature right where the last record's would stand) is
 *	an error naming the file.
 *
 * Results:
 *	TCL_OK with the channel name or an empty result; TCL_ERROR for a
 *	file that cannot be read or a damaged trailer.
 *
 *----------------------------------------------------------------------
 */

int Et_ProbeCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "path");
        return TCL_ERROR;
    }
    return TestAttachments(interp, objv, true);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_IsWrappedCmd --
 *
 *	"::stowcask::iswrapped filename": tests whether a file longer than
 *	16 bytes carries attachments, which end with a trailer at the end of
 *	the file or, in a signed executable, in front of its certificate
 *	table.
 *
 * Results:
 *	An open binary channel on the file, standing where the attachments
 *	end, when it carries them; else the empty string. TCL_ERROR for a
 *	file that cannot be read.
 *
 *----------------------------------------------------------------------
 */

int Et_IsWrappedCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "filename");
        return TCL_ERROR;
    }
    return TestAttachments(interp, objv, false);
}

namespace {

/* The probe, and with damaged false, the test of ::stowcask::iswrapped. */
int TestAttachments(Tcl_Interp *interp, Tcl_Obj *const objv[], bool damaged)
{
    Tcl_StatBuf *stat = Tcl_AllocStatBuf();
    int statCode = Tcl_FSStat(objv[1], stat);
    Tcl_WideInt size = Tcl_GetSizeFromStat(stat);
    Tcl_Free(reinterpret_cast<char *>(stat));
    if (statCode != 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("could not read \"%s\": %s",
                Tcl_GetString(objv[1]), Tcl_PosixError(interp)));
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    if (size <= 16) {
        return TCL_OK;
    }
    Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, objv[1], "r", 0);
    if (chan == nullptr) {
        return TCL_ERROR;
    }
    PositionedReader reader(chan);
    Tcl_WideInt end = AttachmentsEnd(reader, size);
    int tailLength = end >= 24 ? 24 : 16;
    char tail[24] = {};
    bool read = Tcl_SetChannelOption(interp, chan, "-translation", "binary") == TCL_OK
            && Tcl_Seek(chan, end - tailLength, SEEK_SET) >= 0
            && Tcl_Read(chan, tail, tailLength) == tailLength;
    std::string_view trailer(tail + tailLength - 16, TrailerMagic.size());
    if (read && trailer == TrailerMagic) {
        Tcl_RegisterChannel(interp, chan);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_GetChannelName(chan), -1));
        return TCL_OK;
    }
    Tcl_Close(nullptr, chan);
    Tcl_ResetResult(interp);
    bool signature = false;
    for (const Signature &s : Signatures) {
        signature = signature || (tailLength == 24 && std::string_view(tail, 8) == s.text);
    }
    if (damaged && read && signature) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "%s is corrupted: its attachment trailer is damaged",
                Tcl_GetString(objv[1])));
        Tcl_SetErrorCode(interp, "STOWCASK", "CORRUPTED", nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace
