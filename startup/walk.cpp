/*
 * walk.cpp --
 *
 *	The archive commands of start-up and of the ::stowcask namespace: the
 *	record walk that loads a wrapped executable's files into the store,
 *	the tests for attachments, and the encoding of record tails and
 *	trailers for the wrapping tool. The layout and the walk themselves
 *	live in archive/; this is the glue to Tcl.
 */

#include "startup/walk.h"

#include "archive/layout.h"
#include "archive/manifest.h"
#include "archive/walk.h"
#include "builtin/store.h"
#include "commands/commands.h"
#include "common/tclhelp.h"
#include "builtin/image.h"
#include "startup/readat.h"
#include "startup/startup.h"
#include "winres/winres.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tclhelp::FromUtf8;

using archive::Kind;
using archive::Record;
using tclhelp::ObjRef;

/*
 * Where the attachments of a file of size bytes end: in front of the
 * certificate table that signing appends to a Windows executable, else at
 * the end of the file. Everything of the archive is read below that point.
 */
int64_t AttachmentsEnd(archive::ByteSource &source, int64_t size)
{
    return static_cast<int64_t>(winres::AttachmentsEnd(
        [&source](uint64_t pos, char *dst, size_t n) {
            return source.Read(static_cast<int64_t>(pos), dst,
                               static_cast<int64_t>(n));
        },
        static_cast<uint64_t>(size)));
}

/* Leaves "WHERE is corrupted: DETAIL" in the interpreter. */
int Corrupted(Tcl_Interp *interp, const char *where, const std::string &detail)
{
    Tcl_SetObjResult(
        interp, Tcl_ObjPrintf("%s is corrupted: %s", where, detail.c_str()));
    Tcl_SetErrorCode(interp, "STOWCASK", "CORRUPTED", nullptr);
    return TCL_ERROR;
}

/* The size of the file behind a channel, or -1. */
Tcl_WideInt ChannelSize(Tcl_Channel chan)
{
    return Tcl_Seek(chan, 0, SEEK_END);
}

/*
 * Reads the payloads of all records but package files. Records lie back
 * to back, so each run of them between package files is read with one
 * system call into one block that the store keeps for good; the first
 * byte of the tail behind each payload, no longer needed, becomes the NUL
 * that ends it. Returns the payload addresses, by record, or throws
 * archive::Corrupted.
 */
std::vector<char *> LoadPayloads(archive::ByteSource &source,
                                 const std::vector<Record> &records)
{
    std::vector<char *> data(records.size(), nullptr);
    auto isPackage = [](const Record &r) { return archive::IsPackage(r.kind); };
    /* records run from the end of the file backwards. */
    size_t i = records.size();
    while (i > 0) {
        if (isPackage(records[i - 1])) {
            i--;
            continue;
        }
        size_t first = i - 1; /* earliest in the file */
        size_t last = first;
        while (last > 0 && !isPackage(records[last - 1])) {
            last--;
        }
        int64_t start = records[first].pos;
        int64_t end = records[last].pos + records[last].size + 1;
        char *block = Et_AllocatePayloads(static_cast<size_t>(end - start));
        if (!source.Read(start, block, end - start)) {
            throw archive::Corrupted{"attachment record "
                                     + std::to_string(records[first].counter)
                                     + " is cut short"};
        }
        for (size_t k = last; k <= first; k++) {
            data[k] = block + (records[k].pos - start);
            data[k][records[k].size] = '\0';
        }
        i = last;
    }
    return data;
}

/*
 * Registers the records: script and binary files into the store, with
 * their stored times, package files in ::stowcask::pkgInfo. The first
 * record, when it is a script, is the main script: a file of the store
 * like the others (so that [info script] names a file that exists, opens
 * and sources), registered last so that no other file of a name that
 * differs only in letter case hides it. Returns the main script's stored
 * name, or an empty value when the first record is no script; no value
 * after an error.
 */
ObjRef Register(Tcl_Interp *interp, const std::vector<Record> &records,
                const std::vector<char *> &data, int64_t fileSize)
{
    ObjRef main(Tcl_NewObj());
    ObjRef array(Tcl_NewStringObj("::stowcask::pkgInfo", -1));
    std::optional<size_t> mainIndex;
    for (size_t i = 0; i < records.size(); i++) {
        const Record &rec = records[i];
        ObjRef name(FromUtf8(rec.name));
        if (archive::IsPackage(rec.kind)) {
            Tcl_Obj *info[4] = {
                Tcl_NewWideIntObj(rec.pos - fileSize),
                Tcl_NewWideIntObj(rec.size), Tcl_NewWideIntObj(rec.time),
                Tcl_NewIntObj(rec.kind == Kind::StublessPackage)};
            if (Tcl_ObjSetVar2(interp, array.get(), name.get(),
                               Tcl_NewListObj(4, info),
                               TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)
                == nullptr) {
                return ObjRef();
            }
            continue;
        }
        if (rec.kind == Kind::Scrambled) {
            Et_Scramble(reinterpret_cast<unsigned char *>(data[i]),
                        static_cast<size_t>(rec.size));
        }
        if (rec.counter == 1 && rec.kind != Kind::Binary) {
            mainIndex = i;
            main = name;
            continue;
        }
        Et_BuiltinAdd(Tcl_GetString(name.get()), data[i],
                      static_cast<int>(rec.size), rec.kind != Kind::Binary,
                      rec.time);
    }
    if (mainIndex) {
        const Record &rec = records[*mainIndex];
        Et_BuiltinAdd(Tcl_GetString(main.get()), data[*mainIndex],
                      static_cast<int>(rec.size), true, rec.time);
    }
    return main;
}

/*
 * Leaves "WHERE has lost its attached application (WHY)" in the
 * interpreter: a wrapped executable, by its marker, that carries no
 * attachments. A kind of damage, told apart by the last word of the code.
 */
int Lost(Tcl_Interp *interp, const char *where, const char *why)
{
    Tcl_SetObjResult(
        interp,
        Tcl_ObjPrintf("%s has lost its attached application (%s)", where, why));
    Tcl_SetErrorCode(interp, "STOWCASK", "CORRUPTED", "LOST", nullptr);
    return TCL_ERROR;
}

/* What a stripped wrapped executable is told. */
constexpr const char *StrippedHint = "the file ends with its executable "
                                     "image: it was stripped, or cut short; "
                                     "wrap the application again";

/*
 * Leaves "WHERE cannot run its attached application: WHY" in the
 * interpreter: a wrapped executable, by its marker, that cannot read its
 * own file.
 */
int Unreadable(Tcl_Interp *interp, const char *where, const char *why)
{
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("%s cannot run its attached application: %s",
                                   where, why));
    Tcl_SetErrorCode(interp, "STOWCASK", "UNREADABLE", nullptr);
    return TCL_ERROR;
}

/*
 * The running executable's file as the start-up probe opened it. It is
 * registered in no interpreter: the first channel an interpreter registers
 * makes Tcl create the standard channels, in the encoding the system has
 * then, and an application must find them as tclsh leaves them, created
 * on first use, after its own "encoding system". The start-up commands
 * know it by its name (ChannelByName); _stowcask_closeexe closes it.
 */
Tcl_Channel startupChannel = nullptr;

/* A channel of the interpreter's, or the start-up probe's by its name. */
Tcl_Channel ChannelByName(Tcl_Interp *interp, const char *name)
{
    if (startupChannel != nullptr
        && std::strcmp(name, Tcl_GetChannelName(startupChannel)) == 0) {
        return startupChannel;
    }
    int mode;
    return Tcl_GetChannel(interp, name, &mode);
}

/*
 * The test of ::stowcask::iswrapped and of the start-up probe. At
 * start-up (startup true) the path is the running executable's, and its
 * marker says whether it must carry attachments: a marked executable
 * without them (stripped), that cannot read its own file or cannot tell
 * which file it runs from stops with one line; an unmarked one that
 * cannot read itself is a plain runtime, which needs nothing of its
 * file. A file without a trailer is also checked for a wrapped
 * executable that was cut short or damaged.
 */
int Probe(Tcl_Interp *interp, Tcl_Obj *path, bool startup)
{
    bool mustCarry = startup && Et_MarkedWrapped();
    const char *where = Tcl_GetString(path);
    if (startup && Et_OwnFileUnknown()) {
        if (!mustCarry) {
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        return Unreadable(interp, where,
                          "it cannot tell which file it runs from (started "
                          "through the dynamic loader?); run it directly");
    }
    Tcl_Channel chan = Et_OpenOwnFile(interp, path);
    if (chan == nullptr) {
        std::string reason = Tcl_ErrnoMsg(Tcl_GetErrno());
        if (!startup) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("could not read \"%s\": %s",
                                                   where, reason.c_str()));
            return TCL_ERROR;
        }
        if (!mustCarry) {
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        return Unreadable(
            interp, where,
            ("it cannot read its own file (" + reason + ")").c_str());
    }
    Tcl_ResetResult(interp);
    Tcl_WideInt size = Tcl_Seek(chan, 0, SEEK_END);
    int code = TCL_OK;
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary")
        != TCL_OK) {
        Tcl_Close(nullptr, chan);
        return TCL_ERROR;
    }
    PositionedReader reader(chan);
    int64_t end = size > archive::TrailerSize ? AttachmentsEnd(reader, size)
                                              : 0;
    if (end > archive::TrailerSize && archive::HasTrailer(reader, end)) {
        /* The channel stands where the attachments end, as after reading them. */
        Tcl_Seek(chan, end, SEEK_SET);
        if (startup) {
            startupChannel = chan;
        } else {
            Tcl_RegisterChannel(interp, chan);
        }
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(Tcl_GetChannelName(chan), -1));
        return TCL_OK;
    }
    if (startup && size > archive::TrailerSize) {
        try {
            archive::CheckUnwrapped(reader, end);
        } catch (const archive::Corrupted &e) {
            code = Corrupted(interp, where, e.detail);
        }
    }
    if (code == TCL_OK && mustCarry) {
        code = Lost(interp, where, StrippedHint);
    }
    Tcl_Close(nullptr, chan);
    return code;
}

/* A file with bytes that are not there yet appended, for reads. */
class SuffixSource : public archive::ByteSource {
public:
    SuffixSource(archive::ByteSource &file, int64_t fileSize,
                 std::string suffix)
        : file_(file), fileSize_(fileSize), suffix_(std::move(suffix))
    {}
    bool Read(int64_t pos, char *dst, int64_t n) override
    {
        int64_t fromFile = std::max<int64_t>(0, std::min(n, fileSize_ - pos));
        if (fromFile > 0 && !file_.Read(pos, dst, fromFile)) {
            return false;
        }
        archive::MemorySource rest(suffix_);
        return fromFile == n
               || rest.Read(std::max<int64_t>(0, pos - fileSize_),
                            dst + fromFile, n - fromFile);
    }
    int64_t size() const
    {
        return fileSize_ + static_cast<int64_t>(suffix_.size());
    }

private:
    archive::ByteSource &file_;
    int64_t fileSize_;
    std::string suffix_;
};

Tcl_Obj *NewString(std::string_view text)
{
    return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
}

/* A time as "YYYY-MM-DD HH:MM:SS" in UTC (what --list prints). */
Tcl_Obj *UtcText(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm parts {};
#ifdef _WIN32
    bool ok = gmtime_s(&parts, &t) == 0;
#else
    bool ok = gmtime_r(&t, &parts) != nullptr;
#endif
    char text[64];
    if (!ok
        || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
        return Tcl_NewWideIntObj(seconds);
    }
    return Tcl_NewStringObj(text, -1);
}

/*
 * The records of a walk as Tcl lists {counter kind size time name pos
 * utc}, utc being the time as text (formatting ten thousand times through
 * the clock command would cost more than the walk).
 */
Tcl_Obj *RecordList(const archive::Walk &walk)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const Record &rec : walk.records) {
        std::string_view kind;
        for (const archive::KindInfo &info : archive::Kinds) {
            if (info.kind == rec.kind) {
                kind = info.word;
            }
        }
        Tcl_Obj *fields[7] = {Tcl_NewIntObj(rec.counter),
                              NewString(kind),
                              Tcl_NewWideIntObj(rec.size),
                              Tcl_NewWideIntObj(rec.time),
                              FromUtf8(rec.name),
                              Tcl_NewWideIntObj(rec.pos),
                              UtcText(rec.time)};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(7, fields));
    }
    return list;
}

/*
 * The bytes of a host file, read with plain system calls; a path of
 * another filesystem (the store) goes through a Tcl channel.
 */
int Slurp(Tcl_Interp *interp, Tcl_Obj *path)
{
    const void *native = Tcl_FSGetNativePath(path);
    if (native == nullptr) {
        OpenFile file(interp, path);
        if (!file.ok()) {
            return TCL_ERROR;
        }
        std::string bytes(static_cast<size_t>(file.size()), '\0');
        if (!file.reader().Read(0, bytes.data(), file.size())) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("error reading \"%s\"",
                                                   Tcl_GetString(path)));
            return TCL_ERROR;
        }
        Tcl_SetObjResult(
            interp, Tcl_NewByteArrayObj(
                        reinterpret_cast<const unsigned char *>(bytes.data()),
                        static_cast<int>(bytes.size())));
        return TCL_OK;
    }
#ifdef _WIN32
    int fd = _wopen(static_cast<const wchar_t *>(native),
                    _O_RDONLY | _O_BINARY);
#else
    int fd = open(static_cast<const char *>(native), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) {
        Tcl_SetErrno(errno);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't open \"%s\": %s",
                                               Tcl_GetString(path),
                                               Tcl_PosixError(interp)));
        return TCL_ERROR;
    }
    Tcl_Obj *result = Tcl_NewByteArrayObj(nullptr, 0);
    int length = 0;
    for (;;) {
        unsigned char *at = Tcl_SetByteArrayLength(result, length + 65536)
                            + length;
#ifdef _WIN32
        int n = _read(fd, at, 65536);
#else
        ssize_t n = read(fd, at, 65536);
        if (n < 0 && errno == EINTR) {
            continue;
        }
#endif
        if (n <= 0) {
            Tcl_SetByteArrayLength(result, length);
            if (n < 0) {
                int error = errno;
                Tcl_DecrRefCount(result);
                Tcl_SetErrno(error);
                Tcl_SetObjResult(interp,
                                 Tcl_ObjPrintf("error reading \"%s\": %s",
                                               Tcl_GetString(path),
                                               Tcl_PosixError(interp)));
#ifdef _WIN32
                _close(fd);
#else
                close(fd);
#endif
                return TCL_ERROR;
            }
            break;
        }
        length += static_cast<int>(n);
    }
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/*
 * What --list prints: one line per attached file (kind, size, stored time
 * in UTC, name), then the stub's size and the wrapper revision.
 */
Tcl_Obj *Listing(const archive::Walk &walk, int64_t end,
                 const std::string &revision, const char *marker)
{
    static constexpr std::pair<Kind, const char *> words[] = {
        {Kind::Scrambled, "scrambled script"},
        {Kind::Plain, "script"},
        {Kind::Binary, "binary"},
        {Kind::WholePackage, "package"},
        {Kind::StublessPackage, "wrapped package"},
    };
    Tcl_Obj *text = Tcl_NewObj();
    for (const Record &rec : walk.records) {
        const char *word = "";
        for (const auto &[kind, w] : words) {
            if (kind == rec.kind) {
                word = w;
            }
        }
        tclhelp::ObjRef utc(UtcText(rec.time));
        char line[128];
        std::snprintf(line, sizeof line, "%-16s %12lld  %s  ", word,
                      static_cast<long long>(rec.size),
                      Tcl_GetString(utc.get()));
        Tcl_AppendToObj(text, line, -1);
        Tcl_AppendObjToObj(text, FromUtf8(rec.name));
        Tcl_AppendToObj(text, "\n", 1);
    }
    Tcl_AppendPrintfToObj(text, "stub: %lld bytes, %s; wrapper revision %s%s",
                          static_cast<long long>(end - walk.attachmentLength),
                          marker, revision.c_str(),
                          walk.hasManifest ? "; with a manifest" : "");
    return text;
}

/*
 * The wrap marker of the stub at the start of a file of size bytes, as
 * --list names it.
 */
const char *MarkerWord(archive::ByteSource &source, int64_t size)
{
    archive::MarkerPlace place = archive::FindMarker(source, size,
                                                     Et_WrapMagic());
    if (place.offset < 0) {
        return "no wrap marker";
    }
    return place.state == Et_WrapStateWrapped ? "marked as wrapped"
                                              : "not marked as wrapped";
}

/*
 * What makes the stub that fills a file marked as wrapped: a list of
 * {offset bytes ...} to overwrite, empty when the stub has no marker or
 * is marked already. A Windows stub whose PE checksum is set gets the
 * checksum of the marked stub as well (Windows checks it of drivers and
 * of what the system loads early, and tools report a wrong one).
 */
Tcl_Obj *MarkPatches(archive::ByteSource &source, int64_t size)
{
    Tcl_Obj *patches = Tcl_NewListObj(0, nullptr);
    archive::MarkerPlace place = archive::FindMarker(source, size,
                                                     Et_WrapMagic());
    if (place.offset < 0 || place.state == Et_WrapStateWrapped) {
        return patches;
    }
    auto add = [patches](int64_t at, const char *bytes, int n) {
        Tcl_ListObjAppendElement(nullptr, patches, Tcl_NewWideIntObj(at));
        Tcl_ListObjAppendElement(
            nullptr, patches,
            Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(bytes),
                                n));
    };
    char state = static_cast<char>(Et_WrapStateWrapped);
    add(place.offset, &state, 1);
    char head[2];
    if (!source.Read(0, head, 2) || head[0] != 'M' || head[1] != 'Z') {
        return patches;
    }
    std::string stub(static_cast<size_t>(size), '\0');
    if (!source.Read(0, stub.data(), size)) {
        return patches;
    }
    size_t field;
    try {
        field = winres::ChecksumOffset(stub);
    } catch (...) {
        return patches;
    }
    if (field + 4 > stub.size()
        || (stub[field] | stub[field + 1] | stub[field + 2] | stub[field + 3])
               == 0) {
        return patches;
    }
    stub[static_cast<size_t>(place.offset)] = state;
    uint32_t sum = winres::PeChecksum(stub, field);
    char bytes[4] = {static_cast<char>(sum), static_cast<char>(sum >> 8),
                     static_cast<char>(sum >> 16),
                     static_cast<char>(sum >> 24)};
    add(static_cast<int64_t>(field), bytes, 4);
    return patches;
}

/* Reads an integer argument of 64 bits. */
bool WideArg(Tcl_Interp *interp, Tcl_Obj *obj, int64_t *value)
{
    Tcl_WideInt wide;
    if (Tcl_GetWideIntFromObj(interp, obj, &wide) != TCL_OK) {
        return false;
    }
    *value = wide;
    return true;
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
 *	With doit false, the attachment length, 0 for a file without
 *	attachments. With doit true, a list of the attachment length and
 *	the main script's stored name (empty when the first record is no
 *	script); the main script is a built-in file of that name. The channel is left on the first byte after the stub, or
 *	at the start of the file. TCL_ERROR for a corrupted file, before
 *	anything is registered.
 *
 * Side effects:
 *	With doit true: built-in files and ::stowcask::pkgInfo elements.
 *
 *----------------------------------------------------------------------
 */

int Et_WalkCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3 && objc != 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "channel doit ?where?");
        return TCL_ERROR;
    }
    Tcl_Channel chan = ChannelByName(interp, Tcl_GetString(objv[1]));
    int doit;
    if (chan == nullptr
        || Tcl_GetBooleanFromObj(interp, objv[2], &doit) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *where = objc == 4 ? Tcl_GetString(objv[3]) : "the wrapped file";
    Tcl_WideInt fileSize = ChannelSize(chan);
    if (fileSize < 0) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("error during seek on \"%s\": %s", where,
                                       Tcl_PosixError(interp)));
        return TCL_ERROR;
    }
    PositionedReader reader(chan);
    int64_t end = AttachmentsEnd(reader, fileSize);
    archive::Walk walk;
    std::vector<char *> data;
    try {
        walk = archive::WalkRecords(reader, end);
        if (doit) {
            data = LoadPayloads(reader, walk.records);
        }
    } catch (const archive::Corrupted &e) {
        return Corrupted(interp, where, e.detail);
    }
    Tcl_Seek(chan, walk.attachmentLength == 0 ? 0 : end - walk.attachmentLength,
             SEEK_SET);
    Tcl_Obj *length = Tcl_NewWideIntObj(walk.attachmentLength);
    if (!doit) {
        Tcl_SetObjResult(interp, length);
        return TCL_OK;
    }
    ObjRef lengthRef(length);
    ObjRef main = Register(interp, walk.records, data, fileSize);
    /* The store gained names: path lookups Tcl cached are redone. */
    Et_BuiltinMountsChanged();
    if (!main) {
        return TCL_ERROR;
    }
    Tcl_Obj *items[2] = {length, main.get()};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, items));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_IsWrappedCmd, Et_ProbeCmd --
 *
 *	"::stowcask::iswrapped path" and "_stowcask_probe path": an open
 *	binary channel on a file longer than the trailer that ends with an
 *	attachment trailer, standing at the file's end, or an empty result.
 *	The probe, which start-up applies to the running executable, also
 *	stops a wrapped executable that was cut short or damaged; its
 *	channel is registered in no interpreter (startupChannel).
 *
 * Results:
 *	TCL_OK with the channel name or an empty result; TCL_ERROR for a
 *	file that cannot be read or, from the probe, a damaged one.
 *
 *----------------------------------------------------------------------
 */

int Et_IsWrappedCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "filename");
        return TCL_ERROR;
    }
    return Probe(interp, objv[1], false);
}

int Et_ProbeCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "path");
        return TCL_ERROR;
    }
    return Probe(interp, objv[1], true);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_CloseExeCmd --
 *
 *	"_stowcask_closeexe channel": closes the running executable's file
 *	that the start-up probe opened and gives the position the record walk
 *	left it at, the first byte after the stub.
 *
 *----------------------------------------------------------------------
 */

int Et_CloseExeCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "channel");
        return TCL_ERROR;
    }
    if (startupChannel == nullptr
        || std::strcmp(Tcl_GetString(objv[1]),
                       Tcl_GetChannelName(startupChannel))
               != 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("no start-up channel \"%s\"",
                                               Tcl_GetString(objv[1])));
        return TCL_ERROR;
    }
    Tcl_WideInt position = Tcl_Tell(startupChannel);
    Tcl_Close(nullptr, startupChannel);
    startupChannel = nullptr;
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(position));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_ArchiveCmd --
 *
 *	The wrapping tool's encoder:
 *	    _stowcask_archive tail size time name kind
 *		the record tail (bytes) for a payload of size bytes; name
 *		is the stored name's bytes, kind one of scrambled, plain,
 *		binary, package, stubless;
 *	    _stowcask_archive trailer revision
 *		the trailer (bytes);
 *	    _stowcask_archive limits
 *		a dictionary of what records can hold: name (bytes),
 *		loadable (the largest script or binary payload), mintime
 *		and maxtime (the times the time field holds);
 *	    _stowcask_archive records path
 *		a dictionary of a wrapped file: stub (its size), revision,
 *		manifest (whether it has one), records, a list of
 *		{counter kind size time name position utc} from the end
 *		back, utc the time as "YYYY-MM-DD HH:MM:SS" in UTC, and
 *		marker, the state of the stub's wrap marker in words; a
 *		file whose marker says wrapped but that carries no
 *		attachments (stripped) is an error naming it;
 *	    _stowcask_archive listing path
 *		the text of --list: a line per record, then the stub;
 *	    _stowcask_archive manifest path revision
 *		the manifest record (bytes) for a file the tool has written
 *		up to, not including, its trailer;
 *	    _stowcask_archive verify path
 *		a dictionary: manifest (whether the file has one),
 *		problems, what differs from it (empty: intact), and signed
 *		(whether a certificate table follows the attachments; the
 *		signature itself is not checked);
 *	    _stowcask_archive mark path
 *		for a file that holds a stub just copied: a list of
 *		{offset bytes ...} that sets the stub's wrap marker to
 *		wrapped (and its PE checksum, where one is set); empty
 *		when the stub has no marker or is marked already;
 *	    _stowcask_archive slurp path
 *		the bytes of a file, read with the system's own calls
 *		(a Tcl channel costs several system calls more per file,
 *		which tells when a tree of thousands of files is wrapped).
 *
 * Results:
 *	TCL_OK with the bytes or the dictionary; TCL_ERROR naming a value
 *	that does not fit.
 *
 *----------------------------------------------------------------------
 */

int Et_ArchiveCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {
        "tail",   "trailer", "limits",  "records", "manifest",
        "verify", "slurp",   "listing", "mark",    nullptr};
    enum {
        TAIL,
        TRAILER,
        LIMITS,
        RECORDS,
        MANIFEST,
        VERIFY,
        SLURP,
        LISTING,
        MARK
    };
    int index;
    if (objc < 2
        || Tcl_GetIndexFromObj(interp, objv[1], options, "subcommand", 0,
                               &index)
               != TCL_OK) {
        if (objc < 2) {
            Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        }
        return TCL_ERROR;
    }
    std::string bytes;
    switch (index) {
    case TAIL: {
        int64_t size, time;
        if (objc != 6) {
            Tcl_WrongNumArgs(interp, 2, objv, "size time name kind");
            return TCL_ERROR;
        }
        if (!WideArg(interp, objv[2], &size)
            || !WideArg(interp, objv[3], &time)) {
            return TCL_ERROR;
        }
        const archive::KindInfo *kind = archive::FindWord(
            Tcl_GetString(objv[5]));
        if (kind == nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown record kind \"%s\"",
                                                   Tcl_GetString(objv[5])));
            return TCL_ERROR;
        }
        int nameLength;
        const unsigned char *name = Tcl_GetByteArrayFromObj(objv[4],
                                                            &nameLength);
        std::string why;
        bytes = archive::EncodeTail(
            size, time,
            std::string_view(reinterpret_cast<const char *>(name),
                             static_cast<size_t>(nameLength)),
            kind->kind, &why);
        if (bytes.empty()) {
            Tcl_SetObjResult(
                interp, Tcl_ObjPrintf("cannot store record: %s", why.c_str()));
            return TCL_ERROR;
        }
        break;
    }
    case TRAILER: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "revision");
            return TCL_ERROR;
        }
        bytes = archive::EncodeTrailer(Tcl_GetString(objv[2]));
        if (bytes.empty()) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("revision text too long", -1));
            return TCL_ERROR;
        }
        break;
    }
    case MARK: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "path");
            return TCL_ERROR;
        }
        OpenFile file(interp, objv[2]);
        if (!file.ok()) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, MarkPatches(file.reader(), file.size()));
        return TCL_OK;
    }
    case RECORDS:
    case LISTING:
    case MANIFEST:
    case VERIFY: {
        if (objc != (index == MANIFEST ? 4 : 3)) {
            Tcl_WrongNumArgs(interp, 2, objv,
                             index == MANIFEST ? "path revision" : "path");
            return TCL_ERROR;
        }
        OpenFile file(interp, objv[2]);
        if (!file.ok()) {
            return TCL_ERROR;
        }
        int64_t attachmentsEnd = AttachmentsEnd(file.reader(), file.size());
        /* A certificate table behind the attachments: a signed file. */
        bool isSigned = attachmentsEnd != file.size();
        file.Bound(attachmentsEnd);
        const char *where = Tcl_GetString(objv[2]);
        archive::WindowedSource buffered(file.reader(), file.size());
        try {
            if (index == RECORDS || index == LISTING) {
                archive::Walk walk = archive::WalkRecords(buffered,
                                                          file.size());
                if (walk.attachmentLength == 0) {
                    /* A wrapped executable cut short or stripped says so. */
                    archive::CheckUnwrapped(buffered, file.size());
                    archive::MarkerPlace place = archive::FindMarker(
                        buffered, file.size(), Et_WrapMagic());
                    if (place.offset >= 0
                        && place.state == Et_WrapStateWrapped) {
                        return Lost(interp, where, StrippedHint);
                    }
                    return Corrupted(interp, where,
                                     "it carries no attachments");
                }
                char trailer[archive::TrailerSize];
                buffered.Read(file.size() - archive::TrailerSize, trailer,
                              archive::TrailerSize);
                std::string revision(trailer + archive::TrailerMagic.size(),
                                     archive::RevisionWidth);
                revision.erase(0, revision.find_first_not_of(' '));
                if (index == LISTING) {
                    Tcl_SetObjResult(
                        interp,
                        Listing(
                            walk, file.size(), revision,
                            MarkerWord(buffered,
                                       file.size() - walk.attachmentLength)));
                    return TCL_OK;
                }
                Tcl_Obj *dict = Tcl_NewDictObj();
                Tcl_DictObjPut(
                    nullptr, dict, NewString("stub"),
                    Tcl_NewWideIntObj(file.size() - walk.attachmentLength));
                Tcl_DictObjPut(nullptr, dict, NewString("revision"),
                               NewString(revision));
                Tcl_DictObjPut(nullptr, dict, NewString("manifest"),
                               Tcl_NewBooleanObj(walk.hasManifest));
                Tcl_DictObjPut(nullptr, dict, NewString("records"),
                               RecordList(walk));
                Tcl_DictObjPut(
                    nullptr, dict, NewString("marker"),
                    NewString(MarkerWord(buffered,
                                         file.size() - walk.attachmentLength)));
                Tcl_SetObjResult(interp, dict);
                return TCL_OK;
            }
            if (index == VERIFY) {
                archive::Verification v = archive::Verify(buffered,
                                                          file.size());
                Tcl_Obj *problems = Tcl_NewListObj(0, nullptr);
                for (const std::string &problem : v.problems) {
                    Tcl_ListObjAppendElement(nullptr, problems,
                                             NewString(problem));
                }
                Tcl_Obj *dict = Tcl_NewDictObj();
                Tcl_DictObjPut(nullptr, dict, NewString("manifest"),
                               Tcl_NewBooleanObj(v.hasManifest));
                Tcl_DictObjPut(nullptr, dict, NewString("problems"), problems);
                Tcl_DictObjPut(nullptr, dict, NewString("signed"),
                               Tcl_NewBooleanObj(isSigned));
                Tcl_SetObjResult(interp, dict);
                return TCL_OK;
            }
            /*
             * The manifest record (payload and tail) for a file that the
             * tool has written up to its trailer.
             */
            std::string trailer = archive::EncodeTrailer(
                Tcl_GetString(objv[3]));
            SuffixSource whole(buffered, file.size(), trailer);
            archive::Walk walk = archive::WalkRecords(whole, whole.size());
            bytes = archive::BuildManifest(whole, walk, whole.size());
            bytes += archive::ManifestTail(static_cast<int64_t>(bytes.size()));
        } catch (const archive::Corrupted &e) {
            return Corrupted(interp, where, e.detail);
        }
        break;
    }
    case SLURP: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "path");
            return TCL_ERROR;
        }
        return Slurp(interp, objv[2]);
    }
    case LIMITS: {
        Tcl_Obj *dict = Tcl_NewDictObj();
        Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("name", -1),
                       Tcl_NewIntObj(archive::MaxNameLength));
        Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("loadable", -1),
                       Tcl_NewWideIntObj(archive::MaxLoadableSize));
        Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("mintime", -1),
                       Tcl_NewWideIntObj(archive::MinTime));
        Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("maxtime", -1),
                       Tcl_NewWideIntObj(archive::MaxTime));
        Tcl_SetObjResult(interp, dict);
        return TCL_OK;
    }
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewByteArrayObj(
                         reinterpret_cast<const unsigned char *>(bytes.data()),
                         static_cast<int>(bytes.size())));
    return TCL_OK;
}
