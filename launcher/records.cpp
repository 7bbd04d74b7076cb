/*
 * records.cpp --
 *
 *	The launcher's archive commands: the probe of the running executable
 *	(and ::stowcask::iswrapped, the same test for any file), and the
 *	record walk that loads a wrapped executable's files into the store.
 *	The layout and the walk themselves live in archive/; this is the
 *	glue to Tcl.
 */

#include "launcher/launcher.h"

#include "archive/layout.h"
#include "archive/walk.h"
#include "commands/commands.h"
#include "common/damage.h"
#include "common/readat.h"
#include "common/tclhelp.h"
#include "process/process.h"
#include "store/image.h"
#include "store/store.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using tclhelp::FromUtf8;

using archive::Kind;
using archive::Record;
using damage::Corrupted;
using damage::Lost;
using damage::StrippedHint;
using damage::Unreadable;
using tclhelp::ObjRef;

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
std::vector<char *> LoadPayloads(io::ByteSource &source,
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
                      static_cast<Tcl_Size>(rec.size), rec.kind != Kind::Binary,
                      rec.time);
    }
    if (mainIndex) {
        const Record &rec = records[*mainIndex];
        Et_BuiltinAdd(Tcl_GetString(main.get()), data[*mainIndex],
                      static_cast<Tcl_Size>(rec.size), true, rec.time);
    }
    return main;
}

/*
 * The running executable's file as the start-up probe opened it. It is
 * registered in no interpreter: the first channel an interpreter registers
 * makes Tcl create the standard channels, in the encoding the system has
 * then, and an application must find them as tclsh leaves them, created
 * on first use, after its own "encoding system". The start-up commands
 * know it by its name (ChannelByName); _stowcask_closeexe or the
 * launcher's walk (Et_WalkOwnFile) closes it.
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
    int64_t end = size > archive::TrailerSize
                      ? archive::AttachmentsEnd(reader, size)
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

/*
 * The record walk of _stowcask_walk and of the launcher's start-up, on a
 * file open in binary mode: sets *length to the attachment length and,
 * with doit true, registers the records and sets main to the main
 * script's stored name. The channel is left as Et_WalkCmd tells.
 */
int WalkFile(Tcl_Interp *interp, Tcl_Channel chan, bool doit, const char *where,
             Tcl_WideInt *length, ObjRef *main)
{
    Tcl_WideInt fileSize = ChannelSize(chan);
    if (fileSize < 0) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("error during seek on \"%s\": %s", where,
                                       Tcl_PosixError(interp)));
        return TCL_ERROR;
    }
    PositionedReader reader(chan);
    int64_t end = archive::AttachmentsEnd(reader, fileSize);
    archive::Walk walk;
    std::vector<char *> data;
    try {
        walk = archive::WalkRecords(reader, end, Et_OwnEngine.loadable);
        if (doit) {
            data = LoadPayloads(reader, walk.records);
        }
    } catch (const archive::Corrupted &e) {
        return Corrupted(interp, where, e.detail);
    }
    Tcl_Seek(chan, walk.attachmentLength == 0 ? 0 : end - walk.attachmentLength,
             SEEK_SET);
    *length = walk.attachmentLength;
    if (!doit) {
        return TCL_OK;
    }
    *main = Register(interp, walk.records, data, fileSize);
    /* The store gained names: path lookups Tcl cached are redone. */
    Et_BuiltinMountsChanged();
    return *main ? TCL_OK : TCL_ERROR;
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
    Tcl_WideInt length = 0;
    ObjRef main;
    if (WalkFile(interp, chan, doit, where, &length, &main) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!doit) {
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(length));
        return TCL_OK;
    }
    Tcl_Obj *items[2] = {Tcl_NewWideIntObj(length), main.get()};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, items));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_ProbeOwnFile, Et_WalkOwnFile --
 *
 *	Start-up's probe of the running executable and the launcher's
 *	record walk of it, as "_stowcask_probe" and "_stowcask_walk channel
 *	1 where" followed by "_stowcask_closeexe" do them, without a
 *	script: the probe sets *wrapped when the file carries attachments
 *	and keeps it open; the walk registers every record, closes the file
 *	and gives the main script's stored name (empty when the first record
 *	is no script) and the stub's size.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the message in the interpreter (a
 *	damaged, stripped or unreadable wrapped executable).
 *
 *----------------------------------------------------------------------
 */

int Et_ProbeOwnFile(Tcl_Interp *interp, Tcl_Obj *path, bool *wrapped)
{
    int code = Probe(interp, path, true);
    *wrapped = code == TCL_OK && startupChannel != nullptr;
    if (code == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return code;
}

int Et_WalkOwnFile(Tcl_Interp *interp, const char *where, ObjRef *mainName,
                   Tcl_WideInt *stubSize)
{
    Tcl_WideInt length = 0;
    int code = WalkFile(interp, startupChannel, true, where, &length, mainName);
    *stubSize = Tcl_Tell(startupChannel);
    Tcl_Close(nullptr, startupChannel);
    startupChannel = nullptr;
    return code;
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
