/*
 * archivecmd.cpp --
 *
 *	"_stowcask_archive", the wrapping tool's access to the archive: the
 *	encoding of trailers and manifests for the files it writes (the
 *	record tails are fileset.cpp's), and the reading of a wrapped file
 *	for --list, --verify and the stub's wrap marker. The layout itself
 *	lives in archive/.
 */

#include "tool/tool.h"

#include "archive/layout.h"
#include "archive/manifest.h"
#include "archive/walk.h"
#include "common/damage.h"
#include "common/platform.h"
#include "common/readat.h"
#include "common/subcommands.h"
#include "common/tclhelp.h"
#include "store/image.h"
#include "winres/winres.h"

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
    std::tm parts{};
    char text[64];
    if (!EtpUtcTime(seconds, &parts)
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

/* Sets encoded bytes as the result. */
int BytesResult(Tcl_Interp *interp, const std::string &bytes)
{
    Tcl_SetObjResult(interp,
                     Tcl_NewByteArrayObj(
                         reinterpret_cast<const unsigned char *>(bytes.data()),
                         static_cast<int>(bytes.size())));
    return TCL_OK;
}

/*
 * What the reading subcommands are given of a wrapped file: the file,
 * read through a window up to the end of its attachments, its size so
 * bounded, and whether a certificate table follows the attachments (a
 * signed file).
 */
struct WrappedFile {
    io::ByteSource &source;
    int64_t size;
    bool isSigned;
    const char *where; /* the path, as an error names it */
};

/*
 * Opens the file at path and hands it to step as a WrappedFile; damage
 * found on the way is an error naming the file.
 */
template <typename Step>
int ReadWrapped(Tcl_Interp *interp, Tcl_Obj *path, Step step)
{
    OpenFile file(interp, path);
    if (!file.ok()) {
        return TCL_ERROR;
    }
    int64_t attachmentsEnd = archive::AttachmentsEnd(file.reader(),
                                                     file.size());
    /* A certificate table behind the attachments: a signed file. */
    bool isSigned = attachmentsEnd != file.size();
    file.Bound(attachmentsEnd);
    const char *where = Tcl_GetString(path);
    io::WindowedSource buffered(file.reader(), file.size());
    try {
        return step(WrappedFile{buffered, file.size(), isSigned, where});
    } catch (const archive::Corrupted &e) {
        return Corrupted(interp, where, e.detail);
    }
}

/*
 * The records of a wrapped file and its wrapper revision; a file without
 * attachments is an error (a wrapped executable stripped or cut short
 * says so).
 */
int WalkWrapped(Tcl_Interp *interp, const WrappedFile &file,
                archive::Walk *walk, std::string *revision)
{
    *walk = archive::WalkRecords(file.source, file.size);
    if (walk->attachmentLength == 0) {
        archive::CheckUnwrapped(file.source, file.size);
        archive::MarkerPlace place = archive::FindMarker(file.source, file.size,
                                                         Et_WrapMagic());
        if (place.offset >= 0 && place.state == Et_WrapStateWrapped) {
            return Lost(interp, file.where, StrippedHint);
        }
        return Corrupted(interp, file.where, "it carries no attachments");
    }
    char trailer[archive::TrailerSize];
    file.source.Read(file.size - archive::TrailerSize, trailer,
                     archive::TrailerSize);
    revision->assign(trailer + archive::TrailerMagic.size(),
                     archive::RevisionWidth);
    revision->erase(0, revision->find_first_not_of(' '));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * ArchiveTrailer, ArchiveLimits, ArchiveRecords,
 * ArchiveListing, ArchiveManifest, ArchiveVerify, ArchiveMark --
 *
 *	The subcommands of _stowcask_archive (see Et_ArchiveCmd), each
 *	given the words after the subcommand's name, their count checked.
 *
 *----------------------------------------------------------------------
 */

int ArchiveTrailer(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    std::string bytes = archive::EncodeTrailer(Tcl_GetString(args[0]));
    if (bytes.empty()) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("revision text too long", -1));
        return TCL_ERROR;
    }
    return BytesResult(interp, bytes);
}

int ArchiveLimits(Tcl_Interp *interp, Tcl_Obj *const[])
{
    Tcl_Obj *dict = Tcl_NewDictObj();
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("name", -1),
                   Tcl_NewIntObj(archive::MaxNameLength));
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("size", -1),
                   Tcl_NewWideIntObj(archive::MaxSize));
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("mintime", -1),
                   Tcl_NewWideIntObj(archive::MinTime));
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("maxtime", -1),
                   Tcl_NewWideIntObj(archive::MaxTime));
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}

/*
 * Opens a wrapped file, walks its records and hands them to step with the
 * file and its wrapper revision; a file without attachments is an error.
 */
template <typename Step>
int ReadRecords(Tcl_Interp *interp, Tcl_Obj *path, Step step)
{
    return ReadWrapped(interp, path, [interp, &step](const WrappedFile &file) {
        archive::Walk walk;
        std::string revision;
        if (WalkWrapped(interp, file, &walk, &revision) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, step(file, walk, revision));
        return TCL_OK;
    });
}

int ArchiveRecords(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    return ReadRecords(interp, args[0],
                       [](const WrappedFile &file, const archive::Walk &walk,
                          const std::string &revision) {
                           int64_t stub = file.size - walk.attachmentLength;
                           Tcl_Obj *dict = Tcl_NewDictObj();
                           Tcl_DictObjPut(nullptr, dict, NewString("stub"),
                                          Tcl_NewWideIntObj(stub));
                           Tcl_DictObjPut(nullptr, dict, NewString("revision"),
                                          NewString(revision));
                           Tcl_DictObjPut(nullptr, dict, NewString("manifest"),
                                          Tcl_NewBooleanObj(walk.hasManifest));
                           Tcl_DictObjPut(nullptr, dict, NewString("records"),
                                          RecordList(walk));
                           Tcl_DictObjPut(
                               nullptr, dict, NewString("marker"),
                               NewString(MarkerWord(file.source, stub)));
                           return dict;
                       });
}

int ArchiveListing(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    return ReadRecords(
        interp, args[0],
        [](const WrappedFile &file, const archive::Walk &walk,
           const std::string &revision) {
            return Listing(
                walk, file.size, revision,
                MarkerWord(file.source, file.size - walk.attachmentLength));
        });
}

/*
 * The manifest record (payload and tail) for a file that the tool has
 * written up to its trailer.
 */
int ArchiveManifest(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    const char *revision = Tcl_GetString(args[1]);
    return ReadWrapped(interp, args[0], [&](const WrappedFile &file) {
        std::string trailer = archive::EncodeTrailer(revision);
        SuffixSource whole(file.source, file.size, trailer);
        archive::Walk walk = archive::WalkRecords(whole, whole.size());
        std::string bytes = archive::BuildManifest(whole, walk, whole.size());
        bytes += archive::ManifestTail(static_cast<int64_t>(bytes.size()));
        return BytesResult(interp, bytes);
    });
}

int ArchiveVerify(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    return ReadWrapped(interp, args[0], [interp](const WrappedFile &file) {
        archive::Verification v = archive::Verify(file.source, file.size);
        Tcl_Obj *problems = Tcl_NewListObj(0, nullptr);
        for (const std::string &problem : v.problems) {
            Tcl_ListObjAppendElement(nullptr, problems, NewString(problem));
        }
        Tcl_Obj *dict = Tcl_NewDictObj();
        Tcl_DictObjPut(nullptr, dict, NewString("manifest"),
                       Tcl_NewBooleanObj(v.hasManifest));
        Tcl_DictObjPut(nullptr, dict, NewString("problems"), problems);
        Tcl_DictObjPut(nullptr, dict, NewString("signed"),
                       Tcl_NewBooleanObj(file.isSigned));
        Tcl_SetObjResult(interp, dict);
        return TCL_OK;
    });
}

int ArchiveMark(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    OpenFile file(interp, args[0]);
    if (!file.ok()) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, MarkPatches(file.reader(), file.size()));
    return TCL_OK;
}

/*
 * The engine a stub's runtime is built on, from its engine marker: "8.6",
 * "9.0", or empty for a stub without one (another program, or a runtime
 * older than the marker). An empty path names the running runtime.
 */
int ArchiveEngine(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    if (Tcl_GetString(args[0])[0] == '\0') {
        std::string own(Et_OwnEngine.version);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(own.data(), -1));
        return TCL_OK;
    }
    OpenFile file(interp, args[0]);
    if (!file.ok()) {
        return TCL_ERROR;
    }
    archive::MarkerPlace place = archive::FindMarker(file.reader(), file.size(),
                                                     Et_EngineMagic());
    std::string engine(place.offset < 0
                           ? std::string_view()
                           : archive::EngineOfCode(place.state).version);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(engine.data(),
                                              static_cast<int>(engine.size())));
    return TCL_OK;
}

/*
 * The subcommands, in the order the error message of an unknown one lists
 * them.
 */
constexpr tclhelp::Subcommand Subcommands[] = {
    {"trailer", ArchiveTrailer, 1, "revision"},
    {"limits", ArchiveLimits, 0, nullptr},
    {"records", ArchiveRecords, 1, "path"},
    {"manifest", ArchiveManifest, 2, "path revision"},
    {"verify", ArchiveVerify, 1, "path"},
    {"listing", ArchiveListing, 1, "path"},
    {"mark", ArchiveMark, 1, "path"},
    {"engine", ArchiveEngine, 1, "path"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_ArchiveCmd --
 *
 *	The wrapping tool's encoder:
 *	    _stowcask_archive trailer revision
 *		the trailer (bytes);
 *	    _stowcask_archive limits
 *		a dictionary of what records can hold: name (bytes),
 *		size (the largest payload the size field states), mintime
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
 *	    _stowcask_archive engine path
 *		the engine the stub at the start of the file is built on,
 *		from its engine marker: 8.6, 9.0, or empty for none; an
 *		empty path names the running runtime.
 *
 * Results:
 *	TCL_OK with the bytes or the dictionary; TCL_ERROR naming a value
 *	that does not fit.
 *
 *----------------------------------------------------------------------
 */

int Et_ArchiveCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return tclhelp::DispatchSubcommand(Subcommands, interp, objc, objv);
}
