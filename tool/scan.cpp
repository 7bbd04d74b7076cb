/*
 * scan.cpp --
 *
 *	The wrapping tool's per-file work done natively, for trees of
 *	thousands of files, where a Tcl command or an array per file tells:
 *	    _stowcask_scan dir skipped
 *		every file under a directory, with its size and time, and
 *		the content of the small ones;
 *	    _stowcask_stat path
 *		what "file stat" tells, as a list instead of an array;
 *	    _stowcask_text bytes
 *		whether a file's content is text, and the text (the one
 *		place that decides it).
 *	They see what "glob" and "file stat" see, on every platform: through
 *	Tcl's file system layer, except that a directory of the system's own
 *	file system is walked with the system's calls on POSIX systems.
 */

#include "tool/tool.h"

#include "common/tclhelp.h"

#include <sys/stat.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

/* Whether a mode from Tcl's stat is a symbolic link's, or a directory's. */
bool IsLink(unsigned mode)
{
#ifdef S_IFLNK
    return (mode & S_IFMT) == S_IFLNK;
#else
    return (mode & S_IFMT) == 0xA000; /* as Tcl's Windows port reports it */
#endif
}

bool IsDirectory(unsigned mode) { return (mode & S_IFMT) == S_IFDIR; }

bool IsRegular(unsigned mode) { return (mode & S_IFMT) == S_IFREG; }

/*
 * What a file that is neither a regular file nor a directory is, for the
 * warning that it was left out: opening a FIFO waits for a writer, and a
 * socket or a device holds nothing to wrap.
 */
const char *SpecialKind(unsigned mode)
{
    switch (mode & S_IFMT) {
#ifdef S_IFIFO
    case S_IFIFO: return "a FIFO";
#endif
#ifdef S_IFSOCK
    case S_IFSOCK: return "a socket";
#endif
    case S_IFCHR:
#ifdef S_IFBLK
    case S_IFBLK:
#endif
        return "a device";
    default: return "a special file";
    }
}

/*
 * Whether a link's target could not be had because there is none: a
 * dangling link, or a loop of links. Any other failure (a target that
 * may not be read) is the caller's to report.
 */
bool NoTarget(int error)
{
    return error == ENOENT || error == ENOTDIR
#ifdef ELOOP
           || error == ELOOP
#endif
        ;
}

/*
 * A path as the tool stores it: backslashes made slashes, as the tool does
 * with every name it is given.
 */
std::string StoredForm(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

/*
 * What comes in front of each name of a directory in the paths the walk
 * gives: the directory as named, in stored form, and one slash.
 */
std::string DirPrefix(const std::string &dirText)
{
    std::string base = StoredForm(dirText);
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + '/';
}

/* Whether the walk leaves out a directory of this name. */
bool Skipped(const std::vector<std::string> &skipped, const std::string &name)
{
    return std::find(skipped.begin(), skipped.end(), name) != skipped.end();
}

/* Appends one file's "path size mtime content" to the walk's result. */
void AppendFile(Tcl_Obj *result, Tcl_Obj *path, long long size, long long mtime,
                Tcl_Obj *content)
{
    Tcl_Obj *words[4] = {path, Tcl_NewWideIntObj(size),
                         Tcl_NewWideIntObj(mtime), content};
    for (Tcl_Obj *word : words) {
        Tcl_ListObjAppendElement(nullptr, result, word);
    }
}

/*
 * Appends an entry the wrap leaves out: size -2 and, for content, why
 * (the tool warns with it).
 */
void AppendSkipped(Tcl_Obj *result, Tcl_Obj *path, const char *why)
{
    AppendFile(result, path, -2, 0, Tcl_NewStringObj(why, -1));
}

/*
 * Orders names as "lsort" does by default: character by character, by
 * Tcl's own comparison of characters.
 */
bool NameLess(const std::string &a, const std::string &b)
{
    /*
     * Below the four-byte sequences of UTF-8, the order of the bytes is
     * that of the characters, and Tcl's.
     */
    auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    bool aEnds = ia == a.end(), bEnds = ib == b.end();
    if (aEnds || bEnds) {
        return aEnds && !bEnds;
    }
    auto ca = static_cast<unsigned char>(*ia),
         cb = static_cast<unsigned char>(*ib);
    if (ca < 0xF0 && cb < 0xF0) {
        return ca < cb;
    }
    int na = Tcl_NumUtfChars(a.c_str(), static_cast<int>(a.size()));
    int nb = Tcl_NumUtfChars(b.c_str(), static_cast<int>(b.size()));
    int r = Tcl_UtfNcmp(a.c_str(), b.c_str(),
                        static_cast<unsigned long>(std::min(na, nb)));
    return r != 0 ? r < 0 : na < nb;
}

/*
 * The names in a directory, dot names included, "." and ".." left out.
 * Returns false with the error in the interpreter when it cannot be read.
 */
bool ListNames(Tcl_Interp *interp, Tcl_Obj *dir,
               std::vector<std::string> *names)
{
    tclhelp::ObjRef matches(Tcl_NewObj());
    /* Tcl matches dot names only with a pattern that starts with a dot. */
    for (const char *pattern : {"*", ".*"}) {
        if (Tcl_FSMatchInDirectory(interp, matches.get(), dir, pattern, nullptr)
            != TCL_OK) {
            return false;
        }
    }
    int count;
    Tcl_Obj **items;
    Tcl_ListObjGetElements(nullptr, matches.get(), &count, &items);
    for (int i = 0; i < count; i++) {
        /* Each match is the directory joined with a name. */
        std::string_view match = Tcl_GetString(items[i]);
        size_t slash = match.find_last_of('/');
        std::string name(
            slash == std::string_view::npos ? match : match.substr(slash + 1));
        if (name != "." && name != "..") {
            names->push_back(std::move(name));
        }
    }
    return true;
}

/*
 * Appends to result every file under dir (named dirText), in sorted order
 * within each directory, as "path size mtime content" with the content
 * left empty; size -1 for a link whose target cannot be read, size -2 and
 * the reason for a file the wrap leaves out (a dangling link, a FIFO, a
 * socket, a device). Directories named in skipped are not entered; a
 * link counts as the file it leads to, and a link to a directory is left
 * out, so that the walk never loops.
 */
bool Scan(Tcl_Interp *interp, const std::string &dirText,
          const std::vector<std::string> &skipped, Tcl_Obj *result)
{
    tclhelp::ObjRef dir(
        Tcl_NewStringObj(dirText.data(), static_cast<int>(dirText.size())));
    std::vector<std::string> names;
    if (!ListNames(interp, dir.get(), &names)) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("couldn't read directory \"%s\": %s",
                                       dirText.c_str(),
                                       Tcl_ErrnoMsg(Tcl_GetErrno())));
        return false;
    }
    std::sort(names.begin(), names.end(), NameLess);
    std::string base = DirPrefix(dirText);
    for (const std::string &name : names) {
        std::string path = base + StoredForm(name);
        tclhelp::ObjRef pathObj(
            Tcl_NewStringObj(path.data(), static_cast<int>(path.size())));
        Tcl_StatBuf *buf = Tcl_AllocStatBuf();
        tclhelp::TclPtr<Tcl_StatBuf> owner(buf);
        long long size = -1, mtime = 0;
        if (Tcl_FSLstat(pathObj.get(), buf) != 0) {
            continue; /* gone since it was listed */
        }
        unsigned mode = Tcl_GetModeFromStat(buf);
        if (IsLink(mode)) {
            if (Tcl_FSStat(pathObj.get(), buf) != 0) {
                if (NoTarget(Tcl_GetErrno())) {
                    AppendSkipped(result, pathObj.get(),
                                  "a symbolic link to nothing");
                    continue;
                }
            } else if (IsDirectory(Tcl_GetModeFromStat(buf))) {
                continue;
            } else if (!IsRegular(Tcl_GetModeFromStat(buf))) {
                AppendSkipped(result, pathObj.get(),
                              SpecialKind(Tcl_GetModeFromStat(buf)));
                continue;
            } else {
                size = Tcl_GetSizeFromStat(buf);
                mtime = Tcl_GetModificationTimeFromStat(buf);
            }
        } else if (IsDirectory(mode)) {
            if (!Skipped(skipped, name)
                && !Scan(interp, path, skipped, result)) {
                return false;
            }
            continue;
        } else if (!IsRegular(mode)) {
            AppendSkipped(result, pathObj.get(), SpecialKind(mode));
            continue;
        } else {
            size = Tcl_GetSizeFromStat(buf);
            mtime = Tcl_GetModificationTimeFromStat(buf);
        }
        AppendFile(result, pathObj.get(), size, mtime, Tcl_NewObj());
    }
    return true;
}

#ifndef _WIN32
/*
 * The content of a small regular file, read while its directory is open
 * (no path to look up again): the bytes when all size of them could be
 * read, else an empty value, and the caller reads the file itself.
 */
Tcl_Obj *ReadSmall(int dirFd, const char *name, long long size)
{
    constexpr long long SmallMax = 64LL * 1024;
    if (size <= 0 || size > SmallMax) {
        return Tcl_NewObj();
    }
    /* Non-blocking: a FIFO put in the file's place since never holds it up. */
    int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return Tcl_NewObj();
    }
    Tcl_Obj *bytes = Tcl_NewByteArrayObj(nullptr, 0);
    unsigned char *at = Tcl_SetByteArrayLength(bytes, static_cast<int>(size));
    long long done = 0;
    while (done < size) {
        ssize_t n = read(fd, at + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += n;
    }
    close(fd);
    if (done != size) {
        Tcl_SetByteArrayLength(bytes, 0);
    }
    return bytes;
}

/* A path of the walk as a Tcl value. */
Tcl_Obj *NewPath(const std::string &path)
{
    return Tcl_NewStringObj(path.data(), static_cast<int>(path.size()));
}

/* Closes a directory stream when it goes. */
struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

/*
 * Scan for a directory of the system's own file system, with the system's
 * calls: what Tcl's layer would answer, for a fraction of its cost per
 * file. Names come in the system encoding, as Tcl's own "glob" takes them.
 */
bool ScanNative(Tcl_Interp *interp, const std::string &dirText,
                const std::string &native,
                const std::vector<std::string> &skipped, Tcl_Obj *result)
{
    std::unique_ptr<DIR, DirCloser> dir(opendir(native.c_str()));
    if (!dir) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("couldn't read directory \"%s\": %s",
                                       dirText.c_str(), Tcl_ErrnoMsg(errno)));
        return false;
    }
    struct Name {
        std::string text, native;
    };
    std::vector<Name> names;
    while (struct dirent *entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        tclhelp::DString ds;
        Tcl_ExternalToUtfDString(nullptr, entry->d_name, -1, ds.get());
        names.push_back({std::string(ds.view()), std::string(name)});
    }
    std::sort(names.begin(), names.end(), [](const Name &a, const Name &b) {
        return NameLess(a.text, b.text);
    });
    std::string base = DirPrefix(dirText);
    int fd = dirfd(dir.get());
    for (const Name &name : names) {
        std::string path = base + StoredForm(name.text);
        struct stat st {};
        if (fstatat(fd, name.native.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; /* gone since it was listed */
        }
        bool link = S_ISLNK(st.st_mode);
        if (link && fstatat(fd, name.native.c_str(), &st, 0) != 0) {
            if (NoTarget(errno)) {
                AppendSkipped(result, NewPath(path),
                              "a symbolic link to nothing");
            } else {
                AppendFile(result, NewPath(path), -1, 0, Tcl_NewObj());
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (link) {
                continue;
            }
            if (!Skipped(skipped, name.text)
                && !ScanNative(interp, path, native + "/" + name.native,
                               skipped, result)) {
                return false;
            }
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            AppendSkipped(result, NewPath(path), SpecialKind(st.st_mode));
            continue;
        }
        AppendFile(result, NewPath(path), st.st_size, st.st_mtime,
                   ReadSmall(fd, name.native.c_str(), st.st_size));
    }
    return true;
}
#endif

/*
 * The word "file stat" gives for a regular file or a directory, or what
 * any other file is, as the tool names it in a refusal.
 */
const char *TypeWord(unsigned mode)
{
    if (IsRegular(mode)) {
        return "file";
    }
    return IsDirectory(mode) ? "directory" : SpecialKind(mode);
}

/*
 * The length of the UTF-8 sequence at p (at most end), when it encodes a
 * character in its shortest form, other than a surrogate and not above
 * U+10FFFF; 0 when the bytes there are no such sequence.
 */
size_t Utf8Length(const unsigned char *p, const unsigned char *end)
{
    unsigned c = p[0];
    if (c < 0x80) {
        return 1;
    }
    auto cont = [&](size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
        unsigned cp = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6)
                      | (p[2] & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return 0;
        }
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        unsigned cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12)
                      | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

/*
 * Whether a byte is a control character that text does not hold: any
 * below space but tab, line feed, vertical tab, form feed, carriage
 * return, Ctrl-Z (an old end-of-file mark) and escape.
 */
bool ForbiddenControl(unsigned c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f'
           && c != '\r' && c != 0x1A && c != 0x1B;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_ScanCmd --
 *
 *	"_stowcask_scan dir skipped": every file under the directory dir, in
 *	sorted order within each directory, named as dir was given followed
 *	by "/" and the path inside it. Directories whose name is in the list
 *	skipped are not entered. A symbolic link counts as the file it leads
 *	to under the link's name; links to directories are left out.
 *
 * Results:
 *	A flat list: path size mtime content for each file, size -1 when the
 *	file a link names cannot be read; content holds the bytes of a small
 *	file read on the way (on POSIX systems), and is empty otherwise, so
 *	that it is the file's content exactly when its length is the size.
 *	Size -2 marks a file to leave out, with content saying what it is: a
 *	symbolic link to nothing (archivers skip those too), or a FIFO,
 *	socket or device, met among the files of a tree (a FIFO would hold
 *	the wrap up waiting for a writer; the others hold no content). An
 *	error when a directory cannot be read.
 *
 *----------------------------------------------------------------------
 */

int Et_ScanCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "dir skipped");
        return TCL_ERROR;
    }
    int count;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, objv[2], &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<std::string> skipped;
    for (int i = 0; i < count; i++) {
        skipped.emplace_back(Tcl_GetString(items[i]));
    }
    tclhelp::ObjRef result(Tcl_NewObj());
    std::string dirText = Tcl_GetString(objv[1]);
#ifndef _WIN32
    if (const void *native = Tcl_FSGetNativePath(objv[1])) {
        if (!ScanNative(interp, dirText, static_cast<const char *>(native),
                        skipped, result.get())) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, result.get());
        return TCL_OK;
    }
#endif
    if (!Scan(interp, dirText, skipped, result.get())) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, result.get());
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_StatCmd --
 *
 *	"_stowcask_stat path": the status of a file (links followed).
 *
 * Results:
 *	A list: type (file or directory, as "file stat" names them, else
 *	what the file is: "a FIFO", "a socket", "a device" or "a special
 *	regular file"), size, mtime, dev and ino. An error naming the path and the reason
 *	when it has none.
 *
 *----------------------------------------------------------------------
 */

int Et_StatCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "path");
        return TCL_ERROR;
    }
    tclhelp::TclPtr<Tcl_StatBuf> buf(Tcl_AllocStatBuf());
    if (Tcl_FSStat(objv[1], buf.get()) != 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("could not read \"%s\": %s",
                                               Tcl_GetString(objv[1]),
                                               Tcl_ErrnoMsg(Tcl_GetErrno())));
        return TCL_ERROR;
    }
    Tcl_Obj *words[5] = {
        Tcl_NewStringObj(TypeWord(Tcl_GetModeFromStat(buf.get())), -1),
        Tcl_NewWideIntObj(Tcl_GetSizeFromStat(buf.get())),
        Tcl_NewWideIntObj(Tcl_GetModificationTimeFromStat(buf.get())),
        Tcl_NewWideIntObj(Tcl_GetFSDeviceFromStat(buf.get())),
        Tcl_NewWideIntObj(
            static_cast<Tcl_WideInt>(Tcl_GetFSInodeFromStat(buf.get())))};
    Tcl_SetObjResult(interp, Tcl_NewListObj(5, words));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_TextCmd --
 *
 *	"_stowcask_text bytes": decides whether a file's content is text,
 *	from its bytes alone, so that a wrap gives the same output in every
 *	locale and on every host: text is valid UTF-8 (shortest forms, no
 *	surrogates) without a control character that text does not hold.
 *	Anything else is binary and is stored byte for byte, whatever the
 *	system encoding: bytes of a legacy encoding cannot be told from
 *	binary data by looking at them.
 *
 * Results:
 *	A list of one element for text, the text itself with a leading
 *	byte-order mark dropped and line ends made LF; an empty list for a
 *	file that is not text.
 *
 *----------------------------------------------------------------------
 */

int Et_TextCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "bytes");
        return TCL_ERROR;
    }
    int length;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(objv[1], &length);
    const unsigned char *end = bytes + length;
    for (const unsigned char *p = bytes; p < end;) {
        size_t n = Utf8Length(p, end);
        if (n == 0 || ForbiddenControl(*p)) {
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        p += n;
    }
    const unsigned char *p = bytes;
    if (length >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
    }
    std::string text;
    text.reserve(static_cast<size_t>(end - p));
    for (; p < end; p++) {
        if (*p == '\r') {
            text += '\n';
            if (p + 1 < end && p[1] == '\n') {
                p++;
            }
        } else {
            text += static_cast<char>(*p);
        }
    }
    Tcl_Obj *word = Tcl_NewByteArrayObj(
        reinterpret_cast<const unsigned char *>(text.data()),
        static_cast<int>(text.size()));
    Tcl_SetObjResult(interp, Tcl_NewListObj(1, &word));
    return TCL_OK;
}
