/*
 * fileset.cpp --
 *
 *	"_stowcask_files", the wrapping tool's per-file work in one native
 *	table: the files to wrap, what the tool learnt of each path (its
 *	status, the content a directory walk read on its way, its text), and
 *	the steps of stowcaskWRAP.tcl over them, each a subcommand, so that a
 *	tree of thousands of files costs no Tcl command and no dictionary
 *	entry per file. Each file is read once: the walk reads the small
 *	ones, the classification the others that may be scripts, and the
 *	writer takes what they read, scrambles it and writes each payload
 *	and record tail to the output's channel, one buffered writer.
 *
 *	A step that refuses the input sets the error code {STOWCASK FAIL
 *	code} (code: one of the tool's exit codes) with the message, or
 *	{STOWCASK MTIME mtime} with the file's name for a time a record
 *	cannot hold, which the script words with its dates.
 */

#include "tool/scan.h"
#include "tool/tool.h"

#include "archive/layout.h"
#include "archive/target.h"
#include "commands/commands.h"
#include "common/subcommands.h"
#include "common/tclhelp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using tclhelp::ObjRef;

/*
 * What the tool knows of one path, whichever entries name it: as the
 * tool's dictionaries by path hold it, so that a path named twice shares
 * its status and its text.
 */
struct PathInfo {
    bool hasStatus = false;
    long long size = 0;
    long long mtime = 0;
    /* Found by a directory walk, not named by the user. */
    bool scanned = false;
    /* The content the walk read (dropped after the classification). */
    bool hasPreread = false;
    std::string preread;
    /* A script's text, read and checked already (taken by the writer). */
    bool hasText = false;
    std::string text;
    /*
     * The bytes of a small file that is not text, kept from the
     * classification for the writer (taken by it).
     */
    bool hasBytes = false;
    std::string bytes;
    /* Read already, which needs no other test of readability. */
    bool wasRead = false;
    /* Stored byte for byte because its content is not text. */
    bool notText = false;
};

/*
 * One file to wrap: its type (a: to classify, b: binary, p: package,
 * s: script) and path, in stored form.
 */
struct Entry {
    char type;
    std::string path;
    PathInfo *info;
};

/* The one wrap of the process. */
struct FileSet {
    /* Node-based: the entries keep pointers into it. */
    std::unordered_map<std::string, PathInfo> byPath;
    std::vector<Entry> entries;
    bool anyScanned = false;
};

FileSet &Files()
{
    static FileSet files;
    return files;
}

PathInfo *Info(const std::string &path) { return &Files().byPath[path]; }

const PathInfo *Known(const std::string &path)
{
    auto it = Files().byPath.find(path);
    return it == Files().byPath.end() ? nullptr : &it->second;
}

Tcl_Obj *NewString(std::string_view text)
{
    return Tcl_NewStringObj(text.data(), static_cast<Tcl_Size>(text.size()));
}

/* Refuses the input: the tool ends with code and the message. */
int Fail(Tcl_Interp *interp, int code, Tcl_Obj *message)
{
    Tcl_SetObjResult(interp, message);
    Tcl_SetErrorCode(interp, "STOWCASK", "FAIL", std::to_string(code).c_str(),
                     nullptr);
    return TCL_ERROR;
}

int NotFound(Tcl_Interp *interp, const std::string &path)
{
    return Fail(interp, 2,
                Tcl_ObjPrintf("File to wrap not found.\n\n%s", path.c_str()));
}

/* Writes a line to one of the standard channels, as puts does. */
void PutLine(int which, Tcl_Obj *line)
{
    ObjRef hold(line);
    if (Tcl_Channel chan = Tcl_GetStdChannel(which)) {
        Tcl_WriteObj(chan, line);
        Tcl_WriteChars(chan, "\n", 1);
    }
}

/* Runs a command of words, its result in the interpreter. */
int Run(Tcl_Interp *interp, std::initializer_list<Tcl_Obj *> words)
{
    std::vector<ObjRef> held;
    std::vector<Tcl_Obj *> objv;
    for (Tcl_Obj *word : words) {
        held.emplace_back(word);
        objv.push_back(word);
    }
    return Tcl_EvalObjv(interp, static_cast<Tcl_Size>(objv.size()), objv.data(),
                        0);
}

/* The status of a file (links followed), as Tcl's file system gives it. */
struct Status {
    bool ok = false;
    unsigned mode = 0;
    long long size = 0;
    long long mtime = 0;
    long long dev = 0;
    unsigned long long ino = 0;
};

Status StatPath(const std::string &path)
{
    ObjRef obj(NewString(path));
    tclhelp::TclPtr<Tcl_StatBuf> buf(Tcl_AllocStatBuf());
    Status st;
    if (Tcl_FSStat(obj.get(), buf.get()) == 0) {
        st = {
            true,
            Tcl_GetModeFromStat(buf.get()),
            static_cast<long long>(Tcl_GetSizeFromStat(buf.get())),
            static_cast<long long>(Tcl_GetModificationTimeFromStat(buf.get())),
            static_cast<long long>(Tcl_GetFSDeviceFromStat(buf.get())),
            static_cast<unsigned long long>(Tcl_GetFSInodeFromStat(buf.get()))};
    }
    return st;
}

/*
 * The identity of an existing file (device and inode, the same for every
 * name of it), or none where the system gives no inode.
 */
struct Identity {
    bool known = false;
    long long dev = 0;
    unsigned long long ino = 0;
    bool operator==(const Identity &) const = default;
};

Identity IdentityOf(const std::string &path)
{
    Status st = StatPath(path);
    if (!st.ok || st.ino == 0) {
        return {};
    }
    return {true, st.dev, st.ino};
}

/* The normalised name of a path, as "file normalize" gives it. */
std::string Normalized(Tcl_Interp *interp, const std::string &path)
{
    ObjRef obj(NewString(path));
    Tcl_Obj *norm = Tcl_FSGetNormalizedPath(interp, obj.get());
    return norm ? Tcl_GetString(norm) : path;
}

/* The result of a Tcl command of words, as text ("" when it fails). */
std::string Answer(Tcl_Interp *interp, std::initializer_list<Tcl_Obj *> words)
{
    if (Run(interp, words) != TCL_OK) {
        Tcl_ResetResult(interp);
        return {};
    }
    std::string answer = Tcl_GetStringResult(interp);
    Tcl_ResetResult(interp);
    return answer;
}

/*
 * The output's facts that the checks of the inputs against it use: its
 * identity, size (-1: none) and normalised name.
 */
struct Output {
    Identity id;
    long long size = -1;
    std::string norm;
};

/*
 * Whether the file of an entry is the output, compared as a file, or by
 * its normalised name where the output has no identity. A file whose own
 * identity cannot be had (gone since) is compared by name when byName
 * says so.
 */
bool IsOutput(Tcl_Interp *interp, const std::string &path, const Output &out,
              bool byName)
{
    if (out.id.known) {
        Identity id = IdentityOf(path);
        if (id.known || !byName) {
            return id == out.id;
        }
    }
    return Normalized(interp, path) == out.norm;
}

/*
 *----------------------------------------------------------------------
 *
 * FilesExpand --
 *
 *	"expand entries skipped": takes the typed entries of the command
 *	line (a type letter and a path each) as the files to wrap, each
 *	directory replaced by the files under it, in sorted order, named as
 *	the directory was given followed by the path inside it, those named
 *	in skipped (version control) not entered. A symbolic link to a file
 *	counts as that file under the link's name; links to directories are
 *	not followed, so a tree never loops and never reaches outside what
 *	was named; dangling links and special files are left out with a
 *	warning. What the walks learn of each file (status, small files'
 *	content) is kept by path.
 *
 * Results:
 *	A list: whether a walk found any file, then the name the main script
 *	was given by (the first file), when there is one.
 *
 *----------------------------------------------------------------------
 */

int FilesExpand(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    FileSet &files = Files();
    files = FileSet();
    Tcl_Size count;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, args[1], &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<std::string> skipped;
    for (Tcl_Size i = 0; i < count; i++) {
        skipped.emplace_back(Tcl_GetString(items[i]));
    }
    if (Tcl_ListObjGetElements(interp, args[0], &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    bool haveMain = false;
    std::string mainGiven;
    for (Tcl_Size i = 0; i < count; i++) {
        Tcl_Size length;
        const char *text = Tcl_GetStringFromObj(items[i], &length);
        if (length == 0) {
            continue;
        }
        char type = text[0];
        std::string path(text + 1, static_cast<size_t>(length - 1));
        ObjRef pathObj(NewString(path));
        tclhelp::TclPtr<Tcl_StatBuf> buf(Tcl_AllocStatBuf());
        if (path.empty() || Tcl_FSStat(pathObj.get(), buf.get()) != 0
            || (Tcl_GetModeFromStat(buf.get()) & S_IFMT) != S_IFDIR) {
            /* The output is named after the main script as it was given. */
            if (!haveMain) {
                haveMain = true;
                mainGiven = path;
            }
            std::replace(path.begin(), path.end(), '\\', '/');
            PathInfo *info = Info(path);
            files.entries.push_back({type, std::move(path), info});
            continue;
        }
        std::vector<scan::Found> found;
        if (!scan::Tree(interp, pathObj.get(), skipped, &found)) {
            return Fail(
                interp, 2,
                Tcl_ObjPrintf("A directory to wrap cannot be read.\n\n%s",
                              Tcl_GetStringResult(interp)));
        }
        for (scan::Found &file : found) {
            if (file.leftOut != nullptr) {
                /*
                 * A dangling link, a FIFO, a socket or a device: nothing
                 * to wrap, and a FIFO would hold the wrap up. Archivers
                 * skip them too; named on their own they are refused.
                 */
                PutLine(
                    TCL_STDERR,
                    Tcl_ObjPrintf("stowCask warning! %s is left out: it is %s.",
                                  file.path.c_str(), file.leftOut));
                continue;
            }
            if (!haveMain) {
                haveMain = true;
                mainGiven = file.path;
            }
            PathInfo *info = Info(file.path);
            info->scanned = true;
            files.anyScanned = true;
            if (file.size >= 0) {
                info->hasStatus = true;
                info->size = file.size;
                info->mtime = file.mtime;
            }
            if (file.size > 0
                && static_cast<long long>(file.content.size()) == file.size) {
                info->hasPreread = true;
                info->preread = std::move(file.content);
            }
            files.entries.push_back({type, std::move(file.path), info});
        }
    }
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, result,
                             Tcl_NewBooleanObj(files.anyScanned));
    if (haveMain) {
        Tcl_ListObjAppendElement(nullptr, result, NewString(mainGiven));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/*
 * Whether a file a walk found is a temporary file of a wrap to the output
 * (.NAME.PID.N.partial beside it), as the script's patterns say.
 */
bool IsPartialOfOutput(Tcl_Interp *interp, const std::string &path,
                       const std::string &prefix, const std::string &outDir)
{
    constexpr std::string_view suffix = ".partial";
    if (path.size() < suffix.size()
        || path.compare(path.size() - suffix.size(), suffix.size(), suffix)
               != 0) {
        return false;
    }
    std::string tail = Answer(
        interp, {NewString("file"), NewString("tail"), NewString(path)});
    if (tail.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::string rest = tail.substr(prefix.size());
    ObjRef restObj(NewString(rest));
    ObjRef pattern(NewString("^\\d+\\.\\d+\\.partial$"));
    if (Tcl_RegExpMatchObj(interp, restObj.get(), pattern.get()) != 1) {
        Tcl_ResetResult(interp);
        return false;
    }
    std::string dir = Answer(interp, {NewString("file"), NewString("dirname"),
                                      NewString(Normalized(interp, path))});
    return dir == outDir;
}

/*
 *----------------------------------------------------------------------
 *
 * FilesWithout --
 *
 *	"without outname": leaves out of the files a directory walk found
 *	the output file, compared as a file (device and inode, or the
 *	normalised name where the system has no inode), and the temporary
 *	files of wraps to it (.NAME.PID.N.partial beside it), so that a tree
 *	that holds the output wraps again as the first time.
 *
 * Results:
 *	The first file's name when a walk found it (the main script's name
 *	then), else an empty string.
 *
 *----------------------------------------------------------------------
 */

int FilesWithout(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    FileSet &files = Files();
    std::string outname = Tcl_GetString(args[0]);
    Output out;
    out.id = IdentityOf(outname);
    if (const PathInfo *info = Known(outname); info && info->hasStatus) {
        out.size = info->size;
    } else if (Status st = StatPath(outname); st.ok) {
        out.size = st.size;
    }
    out.norm = Normalized(interp, outname);
    std::string outDir = Answer(
        interp, {NewString("file"), NewString("dirname"), NewString(out.norm)});
    std::string prefix(".");
    prefix += Answer(
        interp, {NewString("file"), NewString("tail"), NewString(outname)});
    prefix += '.';
    std::vector<Entry> kept;
    kept.reserve(files.entries.size());
    for (Entry &entry : files.entries) {
        if (entry.info->scanned) {
            if (IsPartialOfOutput(interp, entry.path, prefix, outDir)) {
                continue;
            }
            if (out.size >= 0 && entry.info->hasStatus
                && entry.info->size == out.size
                && IsOutput(interp, entry.path, out, false)) {
                continue;
            }
        }
        kept.push_back(std::move(entry));
    }
    files.entries = std::move(kept);
    const char *first = "";
    if (!files.entries.empty() && !files.entries.front().path.empty()
        && files.entries.front().info->scanned) {
        first = files.entries.front().path.c_str();
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(first, -1));
    return TCL_OK;
}

/*
 * The first n bytes of a file, fewer when it is shorter; false when it
 * cannot be opened or read.
 */
bool ReadHead(const std::string &path, Tcl_Size n, std::string *head)
{
    ObjRef pathObj(NewString(path));
    Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, pathObj.get(), "r", 0);
    if (chan == nullptr) {
        return false;
    }
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    head->resize(static_cast<size_t>(n));
    Tcl_Size got = Tcl_Read(chan, head->data(), n);
    Tcl_Close(nullptr, chan);
    if (got < 0) {
        return false;
    }
    head->resize(static_cast<size_t>(got));
    return true;
}

/* The extension of a path as "file extension" gives it, in lower case. */
std::string LowerExtension(std::string_view path, bool windows)
{
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    size_t sep = path.find_last_of(windows ? "/\\:" : "/");
    if (sep != std::string_view::npos && sep > dot) {
        return {};
    }
    std::string ext(path.substr(dot));
    ext.resize(static_cast<size_t>(Tcl_UtfToLower(ext.data())));
    return ext;
}

/*
 *----------------------------------------------------------------------
 *
 * FilesClassify --
 *
 *	"classify binexts": gives each file of type a its type: b (binary)
 *	by its extension (one of binexts), its size (too large for a
 *	script) or its content (not text), else s (script), its text kept
 *	so that the file is read once. A file named on its own that is not
 *	a regular file is refused (opening a FIFO would wait for a writer
 *	for ever).
 *
 *----------------------------------------------------------------------
 */

int FilesClassify(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    Tcl_Size count;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, args[0], &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<std::string> binexts;
    for (Tcl_Size i = 0; i < count; i++) {
        binexts.emplace_back(Tcl_GetString(items[i]));
    }
    const char *platform = Tcl_GetVar2(interp, "tcl_platform", "platform",
                                       TCL_GLOBAL_ONLY);
    bool windows = platform != nullptr
                   && std::string_view(platform) == "windows";
    FileSet &files = Files();
    for (Entry &entry : files.entries) {
        PathInfo &info = *entry.info;
        long long size = -1;
        if (info.hasStatus) {
            size = info.size;
        } else if (Status st = StatPath(entry.path);
                   st.ok && (st.mode & S_IFMT) != S_IFDIR) {
            if ((st.mode & S_IFMT) != S_IFREG) {
                ObjRef type;
                if (Run(interp,
                        {NewString("_stowcask_stat"), NewString(entry.path)})
                    == TCL_OK) {
                    Tcl_Obj *word = nullptr;
                    Tcl_ListObjIndex(nullptr, Tcl_GetObjResult(interp), 0,
                                     &word);
                    type = ObjRef(word ? word : NewString("a special file"));
                } else {
                    type = ObjRef(NewString("a special file"));
                }
                return Fail(interp, 2,
                            Tcl_ObjPrintf("File to wrap is %s, not a regular "
                                          "file.\n\n%s",
                                          Tcl_GetString(type.get()),
                                          entry.path.c_str()));
            }
            size = st.size;
            info.hasStatus = true;
            info.size = st.size;
            info.mtime = st.mtime;
        }
        if (entry.type != 'a') {
            continue;
        }
        std::string ext = LowerExtension(entry.path, windows);
        bool byExtension = !ext.empty()
                           && std::find(binexts.begin(), binexts.end(), ext)
                                  != binexts.end();
        /*
         * Larger than a Tcl 8.6 store holds: no script, and too large to
         * read as one; the check refuses it as a binary file for an 8.6
         * stub (with a word on -p).
         */
        if (byExtension || size > archive::EngineRow("8.6").loadable) {
            entry.type = 'b';
        } else if (size < 0) {
            /* Missing: refused by the check. */
            entry.type = 's';
        } else {
            std::string read;
            const std::string *bytes = &info.preread;
            if (!info.hasPreread && size > scan::SmallMax) {
                /* Its head may tell a binary file without reading it all. */
                if (!ReadHead(entry.path, scan::SmallMax, &read)) {
                    return NotFound(interp, entry.path);
                }
                if (scan::NotText(read)) {
                    entry.type = 'b';
                    info.notText = true;
                    info.hasText = false;
                    info.wasRead = true;
                    continue;
                }
            }
            if (!info.hasPreread) {
                ObjRef pathObj(NewString(entry.path));
                if (Et_SlurpFile(interp, pathObj.get()) != TCL_OK) {
                    return NotFound(interp, entry.path);
                }
                Tcl_Size n;
                const unsigned char *at = Tcl_GetByteArrayFromObj(
                    Tcl_GetObjResult(interp), &n);
                read.assign(reinterpret_cast<const char *>(at),
                            static_cast<size_t>(n));
                Tcl_ResetResult(interp);
                bytes = &read;
            }
            if (scan::ScriptText(*bytes, &info.text)) {
                entry.type = 's';
                info.hasText = true;
            } else {
                entry.type = 'b';
                info.notText = true;
                info.hasText = false;
                if (static_cast<long long>(bytes->size()) <= scan::SmallMax) {
                    info.bytes = *bytes;
                    info.hasBytes = true;
                }
            }
            info.wasRead = true;
        }
    }
    for (auto &[path, info] : files.byPath) {
        info.hasPreread = false;
        std::string().swap(info.preread);
    }
    return TCL_OK;
}

/*
 * "first": the first file to wrap, which must be the main script: a
 * list of its type, its name and whether its content is not text; an
 * empty list when there is none.
 */
int FilesFirst(Tcl_Interp *interp, Tcl_Obj *const[])
{
    FileSet &files = Files();
    if (files.entries.empty()) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    const Entry &first = files.entries.front();
    Tcl_Obj *words[3] = {NewString(std::string_view(&first.type, 1)),
                         NewString(first.path),
                         Tcl_NewBooleanObj(first.info->notText)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(3, words));
    return TCL_OK;
}

/*
 * "notutf8": the scripts by name (*.tcl, *.tm, tclIndex) among the files
 * stored byte for byte because their content is not text, whose bytes
 * are not UTF-8 as Tcl 9 reads scripts: a list of {path offset}, offset
 * where they stop being UTF-8, in the order of the entries, each once.
 */
int FilesNotUtf8(Tcl_Interp *interp, Tcl_Obj *const[])
{
    FileSet &files = Files();
    tclhelp::ObjRef list(Tcl_NewListObj(0, nullptr));
    std::set<const PathInfo *> seen;
    for (const Entry &entry : files.entries) {
        std::string_view path = entry.path;
        std::string_view tail = path.substr(path.rfind('/') + 1);
        std::string ext(tail.substr(std::min(tail.rfind('.'), tail.size())));
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (!entry.info->notText || !seen.insert(entry.info).second
            || (ext != ".tcl" && ext != ".tm" && tail != "tclIndex")) {
            continue;
        }
        std::string_view bytes;
        if (entry.info->hasBytes) {
            bytes = entry.info->bytes;
        } else {
            tclhelp::ObjRef pathObj(NewString(entry.path));
            if (Et_SlurpFile(interp, pathObj.get()) != TCL_OK) {
                /* Unreadable: the check of the inputs says so. */
                Tcl_ResetResult(interp);
                continue;
            }
            Tcl_Size n;
            const unsigned char *at = tclengine::GetBytes(
                interp, Tcl_GetObjResult(interp), &n);
            if (at == nullptr) {
                return TCL_ERROR;
            }
            bytes = std::string_view(reinterpret_cast<const char *>(at),
                                     static_cast<size_t>(n));
        }
        long long offset = scan::Utf8Offset(bytes);
        if (offset >= 0) {
            Tcl_Obj *row[2] = {NewString(entry.path),
                               Tcl_NewWideIntObj(offset)};
            Tcl_ListObjAppendElement(nullptr, list.get(),
                                     Tcl_NewListObj(2, row));
        }
    }
    Tcl_SetObjResult(interp, list.get());
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * FilesCheck --
 *
 *	"check epoch engine": every file to wrap must be there and fit the
 *	format, before anything is written: a record the launcher of the
 *	stub's engine could not load is refused here, not called corrupted
 *	at launch. The times are checked unless epoch (SOURCE_DATE_EPOCH)
 *	replaces them.
 *
 * Results:
 *	The total size of the files to wrap.
 *
 *----------------------------------------------------------------------
 */

int FilesCheck(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    bool epoch = Tcl_GetCharLength(args[0]) > 0;
    const archive::Engine *engine = archive::FindEngine(Tcl_GetString(args[1]));
    /* A stub of no known engine is held to the smallest limit, 8.6's. */
    int64_t loadable = engine != nullptr ? engine->loadable
                                         : archive::EngineRow("8.6").loadable;
    long long total = 0;
    for (const Entry &entry : Files().entries) {
        const PathInfo &info = *entry.info;
        if (!info.hasStatus) {
            return NotFound(interp, entry.path);
        }
        if (!info.wasRead) {
            ObjRef pathObj(NewString(entry.path));
            if (Tcl_FSAccess(pathObj.get(), R_OK) != 0) {
                return NotFound(interp, entry.path);
            }
        }
        ObjRef pathObj(NewString(entry.path));
        if (tclhelp::ToUtf8(pathObj.get()).size() > archive::MaxNameLength) {
            return Fail(interp, 2,
                        Tcl_ObjPrintf("File name too long to wrap (at most %d "
                                      "bytes).\n\n%s",
                                      archive::MaxNameLength,
                                      entry.path.c_str()));
        }
        if (!epoch
            && (info.mtime < archive::MinTime
                || info.mtime > archive::MaxTime)) {
            Tcl_SetObjResult(interp, NewString(entry.path));
            Tcl_SetErrorCode(interp, "STOWCASK", "MTIME",
                             std::to_string(info.mtime).c_str(), nullptr);
            return TCL_ERROR;
        }
        total += info.size;
        if (entry.type != 'p' && info.size > loadable) {
            return Fail(interp, 2,
                        Tcl_ObjPrintf("File too large to attach as a script or "
                                      "binary file (at most %lld bytes); "
                                      "attach it as a package file with "
                                      "-p.\n\n%s",
                                      static_cast<long long>(loadable),
                                      entry.path.c_str()));
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(total));
    return TCL_OK;
}

/* A name with its ASCII letters in lower case (the store's comparison). */
std::string FoldAscii(std::string name)
{
    for (char &c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

/*
 * "casewarn": warns on standard error about files whose stored names
 * differ only in ASCII letter case: the store looks names up with that
 * case ignored on every host, so the application sees one of them only
 * (the main script, else the one given last). Package files are not
 * looked up.
 */
int FilesCaseWarn(Tcl_Interp *, Tcl_Obj *const[])
{
    FileSet &files = Files();
    if (files.entries.empty()) {
        return TCL_OK;
    }
    const std::string &main = files.entries.front().path;
    std::unordered_map<std::string, std::string> visible;
    for (const Entry &entry : files.entries) {
        if (entry.type == 'p') {
            continue;
        }
        auto [it, added] = visible.try_emplace(FoldAscii(entry.path),
                                               entry.path);
        if (added || it->second == entry.path) {
            continue;
        }
        std::string other = it->second;
        if (other != main) {
            it->second = entry.path;
        }
        PutLine(TCL_STDERR,
                Tcl_ObjPrintf("stowCask warning! \"%s\" and \"%s\" differ only "
                              "in letter case; the wrapped application looks "
                              "names up with letter case ignored, on Linux as "
                              "on Windows, and sees only \"%s\".",
                              other.c_str(), entry.path.c_str(),
                              it->second.c_str()));
    }
    return TCL_OK;
}

/*
 * "overlaps outname": whether a file to wrap is the existing output,
 * whatever names or links lead to it: compared as a file (device and
 * inode), or by its normalised name where the system gives no inode. A
 * file whose size differs from the output's cannot be the output.
 */
int FilesOverlaps(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    std::string outname = Tcl_GetString(args[0]);
    Output out;
    out.id = IdentityOf(outname);
    out.size = StatPath(outname).size;
    out.norm = Normalized(interp, outname);
    bool overlaps = false;
    for (const Entry &entry : Files().entries) {
        if (entry.info->hasStatus && entry.info->size != out.size) {
            continue;
        }
        if (IsOutput(interp, entry.path, out, true)) {
            overlaps = true;
            break;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(overlaps));
    return TCL_OK;
}

/* Pieces of a binary or package file copied at a time. */
constexpr Tcl_Size CopyPiece = 1 << 20;
/* The bytes copied between two reports of progress. */
constexpr long long ProgressStep = 64LL << 20;

/*
 * The writer of the records: the output's channel, the reports of
 * progress when they are shown, and the errors of both named as the
 * script's commands name them.
 */
class Writer {
public:
    Writer(Tcl_Interp *interp, Tcl_Channel out, bool progress)
        : interp_(interp), out_(out), progress_(progress)
    {}

    bool Write(std::string_view bytes)
    {
        if (Tcl_Write(out_, bytes.data(), static_cast<Tcl_Size>(bytes.size()))
            < 0) {
            Tcl_SetObjResult(interp_, Tcl_ObjPrintf("error writing \"%s\": %s",
                                                    Tcl_GetChannelName(out_),
                                                    Tcl_PosixError(interp_)));
            return false;
        }
        return true;
    }

    /* Tells the script's progress report of n more bytes written. */
    bool Progress(long long n)
    {
        if (!progress_) {
            return true;
        }
        if (Run(interp_,
                {NewString("_stowcask_progress"), Tcl_NewWideIntObj(n)})
            != TCL_OK) {
            return false;
        }
        Tcl_ResetResult(interp_);
        return true;
    }

    /*
     * Copies a channel's bytes to the output, size of them or all to its
     * end (size < 0); *copied is set to the count.
     */
    bool Copy(Tcl_Channel in, const std::string &path, long long size,
              long long *copied)
    {
        buffer_.resize(static_cast<size_t>(CopyPiece));
        *copied = 0;
        long long unreported = 0;
        while (size < 0 || *copied < size) {
            Tcl_Size want = size < 0
                                ? CopyPiece
                                : static_cast<Tcl_Size>(std::min<long long>(
                                    CopyPiece, size - *copied));
            Tcl_Size n = Tcl_Read(in, buffer_.data(), want);
            if (n < 0) {
                Tcl_SetObjResult(interp_,
                                 Tcl_ObjPrintf("error reading \"%s\": %s",
                                               path.c_str(),
                                               Tcl_PosixError(interp_)));
                return false;
            }
            if (n > 0
                && !Write(
                    std::string_view(buffer_.data(), static_cast<size_t>(n)))) {
                return false;
            }
            *copied += n;
            unreported += n;
            if (unreported >= ProgressStep || n < want) {
                if (!Progress(unreported)) {
                    return false;
                }
                unreported = 0;
            }
            if (n < want) {
                break;
            }
        }
        return unreported == 0 || Progress(unreported);
    }

private:
    Tcl_Interp *interp_;
    Tcl_Channel out_;
    bool progress_;
    std::string buffer_;
};

/* An input file opened as a channel, closed with its scope. */
class Input {
public:
    Input(Tcl_Interp *interp, const std::string &path, bool registered)
        : interp_(interp), registered_(registered)
    {
        ObjRef pathObj(NewString(path));
        chan_ = Tcl_FSOpenFileChannel(nullptr, pathObj.get(), "r", 0);
        if (chan_ != nullptr) {
            Tcl_SetChannelOption(nullptr, chan_, "-translation", "binary");
            Tcl_SetChannelOption(nullptr, chan_, "-buffersize", "1048576");
            if (registered_) {
                Tcl_RegisterChannel(interp_, chan_);
            }
        }
    }
    ~Input()
    {
        if (chan_ == nullptr) {
            return;
        }
        /* Closing keeps what the interpreter says of an error. */
        Tcl_InterpState state = Tcl_SaveInterpState(interp_, TCL_OK);
        if (registered_) {
            Tcl_UnregisterChannel(interp_, chan_);
        } else {
            Tcl_Close(nullptr, chan_);
        }
        Tcl_RestoreInterpState(interp_, state);
    }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    Tcl_Channel get() const { return chan_; }

private:
    Tcl_Interp *interp_;
    bool registered_;
    Tcl_Channel chan_ = nullptr;
};

/*
 * Writes the payload of a binary or package file from the file itself,
 * setting *size and *kind, or reads a script again (a path named twice),
 * its text into *script.
 */
int WriteFromFile(Tcl_Interp *interp, Writer &writer, const Entry &entry,
                  std::string *script, long long *size, archive::Kind *kind)
{
    Input in(interp, entry.path, entry.type == 'p');
    if (in.get() == nullptr) {
        return NotFound(interp, entry.path);
    }
    switch (entry.type) {
    case 'p': {
        if (Run(interp, {NewString("_stowcask_loadrecords"),
                         NewString(Tcl_GetChannelName(in.get())),
                         Tcl_NewWideIntObj(0), NewString(entry.path)})
            != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_WideInt length;
        if (Tcl_GetWideIntFromObj(interp, Tcl_GetObjResult(interp), &length)
            != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_ResetResult(interp);
        *kind = length != 0 ? archive::Kind::StublessPackage
                            : archive::Kind::WholePackage;
        return writer.Copy(in.get(), entry.path, length != 0 ? length : -1,
                           size)
                   ? TCL_OK
                   : TCL_ERROR;
    }
    case 'b':
        *kind = archive::Kind::Binary;
        return writer.Copy(in.get(), entry.path, -1, size) ? TCL_OK : TCL_ERROR;
    default: {
        /* The whole text on every host: no end at a Ctrl-Z. */
        std::string bytes;
        std::string piece(static_cast<size_t>(CopyPiece), '\0');
        for (;;) {
            Tcl_Size n = Tcl_Read(in.get(), piece.data(), CopyPiece);
            if (n < 0) {
                Tcl_SetObjResult(interp,
                                 Tcl_ObjPrintf("error reading \"%s\": %s",
                                               entry.path.c_str(),
                                               Tcl_PosixError(interp)));
                return TCL_ERROR;
            }
            bytes.append(piece.data(), static_cast<size_t>(n));
            if (n < CopyPiece) {
                break;
            }
        }
        if (!scan::ScriptText(bytes, script)) {
            script->clear();
        }
        return TCL_OK;
    }
    }
}

/*
 *----------------------------------------------------------------------
 *
 * FilesWrite --
 *
 *	"write channel encrypt epoch verbose progress": writes a record of
 *	each file to the output's channel, last to first, so that the main
 *	script comes last: the payload (a script's text, scrambled unless
 *	encrypt is false; a binary or package file's bytes; a wrapped
 *	executable given as package file without its stub) and its tail,
 *	the stored time being epoch when it is not empty. With verbose, each
 *	file added is listed on standard output; with progress, the
 *	script's _stowcask_progress hears of the bytes written.
 *
 *----------------------------------------------------------------------
 */

int FilesWrite(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    int mode;
    Tcl_Channel out = Tcl_GetChannel(interp, Tcl_GetString(args[0]), &mode);
    int encrypt, verbose, progress;
    if (out == nullptr
        || Tcl_GetBooleanFromObj(interp, args[1], &encrypt) != TCL_OK
        || Tcl_GetBooleanFromObj(interp, args[3], &verbose) != TCL_OK
        || Tcl_GetBooleanFromObj(interp, args[4], &progress) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_WideInt epoch = 0;
    bool hasEpoch = Tcl_GetCharLength(args[2]) > 0;
    if (hasEpoch && Tcl_GetWideIntFromObj(interp, args[2], &epoch) != TCL_OK) {
        return TCL_ERROR;
    }
    Writer writer(interp, out, progress != 0);
    FileSet &files = Files();
    std::string data;
    for (auto it = files.entries.rbegin(); it != files.entries.rend(); ++it) {
        const Entry &entry = *it;
        PathInfo &info = *entry.info;
        long long size = 0;
        archive::Kind kind = encrypt ? archive::Kind::Scrambled
                                     : archive::Kind::Plain;
        /* A payload in memory: a script's text, a small binary file. */
        bool inMemory = entry.type == 's';
        if (entry.type == 's' && info.hasText) {
            /* Read and checked already. */
            data = std::move(info.text);
            info.hasText = false;
        } else if (entry.type == 'b' && info.hasBytes) {
            data = std::move(info.bytes);
            info.hasBytes = false;
            inMemory = true;
            kind = archive::Kind::Binary;
        } else if (WriteFromFile(interp, writer, entry, &data, &size, &kind)
                   != TCL_OK) {
            return TCL_ERROR;
        }
        if (inMemory) {
            if (kind == archive::Kind::Scrambled) {
                Et_Scramble(reinterpret_cast<unsigned char *>(data.data()),
                            data.size());
            }
            if (!writer.Write(data)) {
                return TCL_ERROR;
            }
            size = static_cast<long long>(data.size());
            if (!writer.Progress(size)) {
                return TCL_ERROR;
            }
        }
        /* Every file to wrap has its status by now (FilesCheck). */
        long long time = hasEpoch ? epoch : info.mtime;
        ObjRef nameObj(NewString(entry.path));
        std::string why;
        std::string tail = archive::EncodeTail(
            size, time, tclhelp::ToUtf8(nameObj.get()), kind, &why);
        if (tail.empty()) {
            Tcl_SetObjResult(
                interp, Tcl_ObjPrintf("cannot store record: %s", why.c_str()));
            return TCL_ERROR;
        }
        if (!writer.Write(tail)) {
            return TCL_ERROR;
        }
        if (verbose) {
            std::string_view word;
            for (const archive::KindInfo &row : archive::Kinds) {
                if (row.kind == kind) {
                    word = row.word;
                }
            }
            char line[64];
            std::snprintf(line, sizeof line, "added %-9.*s %12lld  ",
                          static_cast<int>(word.size()), word.data(), size);
            Tcl_Obj *text = Tcl_NewStringObj(line, -1);
            Tcl_AppendObjToObj(text, nameObj.get());
            PutLine(TCL_STDOUT, text);
        }
        std::string().swap(data);
    }
    return TCL_OK;
}

/*
 * The subcommands, in the order the error message of an unknown one lists
 * them.
 */
constexpr tclhelp::Subcommand Subcommands[] = {
    {"expand", FilesExpand, 2, "entries skipped"},
    {"without", FilesWithout, 1, "outname"},
    {"classify", FilesClassify, 1, "binexts"},
    {"first", FilesFirst, 0, nullptr},
    {"notutf8", FilesNotUtf8, 0, nullptr},
    {"check", FilesCheck, 2, "epoch engine"},
    {"casewarn", FilesCaseWarn, 0, nullptr},
    {"overlaps", FilesOverlaps, 1, "outname"},
    {"write", FilesWrite, 5, "channel encrypt epoch verbose progress"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_FilesCmd --
 *
 *	"_stowcask_files subcommand ?arg ...?": the files of the wrap, in
 *	the order of its steps (see the subcommands above): expand, without,
 *	classify, first, notutf8, check, casewarn, overlaps, write.
 *
 *----------------------------------------------------------------------
 */

int Et_FilesCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return tclhelp::DispatchSubcommand(Subcommands, interp, objc, objv);
}
