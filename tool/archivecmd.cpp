/*
 * archivecmd.cpp --
 *
 *	"_stowcask_archive", the wrapping tool's access to the archive: the
 *	encoding of record tails, trailers and manifests for the files it
 *	writes, and the reading of a wrapped file for --list, --verify and
 *	the stub's wrap marker. The layout itself lives in archive/.
 */

#include "tool/tool.h"

#include "archive/layout.h"
#include "archive/manifest.h"
#include "archive/walk.h"
#include "common/damage.h"
#include "common/readat.h"
#include "common/tclhelp.h"
#include "store/image.h"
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
#include <string>
#include <string_view>
#include <vector>

namespace {

using archive::Kind;
using archive::Record;
using damage::Corrupted;
using damage::Lost;
using damage::StrippedHint;
using tclhelp::FromUtf8;

/* A file with bytes that are not there yet appended, for reads. */
class SuffixSource : public io::ByteSource {
public:
    SuffixSource(io::ByteSource &file, int64_t fileSize, std::string suffix)
        : file_(file), fileSize_(fileSize), suffix_(std::move(suffix))
    {}
    bool Read(int64_t pos, char *dst, int64_t n) override
    {
        int64_t fromFile = std::max<int64_t>(0, std::min(n, fileSize_ - pos));
        if (fromFile > 0 && !file_.Read(pos, dst, fromFile)) {
            return false;
        }
        io::MemorySource rest(suffix_);
        return fromFile == n
               || rest.Read(std::max<int64_t>(0, pos - fileSize_),
                            dst + fromFile, n - fromFile);
    }
    int64_t size() const
    {
        return fileSize_ + static_cast<int64_t>(suffix_.size());
    }

private:
    io::ByteSource &file_;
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
const char *MarkerWord(io::ByteSource &source, int64_t size)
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
Tcl_Obj *MarkPatches(io::ByteSource &source, int64_t size)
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

int Et_SlurpFile(Tcl_Interp *interp, Tcl_Obj *path)
{
    return Slurp(interp, path);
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
        int64_t attachmentsEnd = archive::AttachmentsEnd(file.reader(), file.size());
        /* A certificate table behind the attachments: a signed file. */
        bool isSigned = attachmentsEnd != file.size();
        file.Bound(attachmentsEnd);
        const char *where = Tcl_GetString(objv[2]);
        io::WindowedSource buffered(file.reader(), file.size());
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
