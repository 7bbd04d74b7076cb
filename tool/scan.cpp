/*
 * scan.cpp --
 *
 *	The wrapping tool's look at the files it is given, natively, for
 *	trees of thousands of files (scan.h): the walk of a directory, with
 *	every file's size and time and the content of the small ones, and
 *	the rule of what text is (the one place that decides it). Two
 *	commands give Tcl the rest:
 *	    _stowcask_stat path
 *		what "file stat" tells, as a list instead of an array;
 *	    _stowcask_text ?bytes?
 *		whether a file's content is text, and the text.
 *	The walk sees what "glob" and "file stat" see, on every platform:
 *	through Tcl's file system layer, except that a directory of the
 *	system's own file system is walked with the system's calls on POSIX
 *	systems.
 */

#include "tool/scan.h"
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
#include <cstdint>
#include <iterator>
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

/* Appends a file the wrap leaves out, with what it is (the tool warns). */
void AppendLeftOut(std::vector<scan::Found> *found, std::string path,
                   const char *what)
{
    found->push_back({std::move(path), -2, 0, {}, what});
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
    Tcl_Size count;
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
 * The status of a directory's entry, as the walk needs it: the mode
 * (type bits as stat gives them), size and modification time.
 */
struct EntryStat {
    unsigned mode = 0;
    long long size = 0;
    long long mtime = 0;
};

/*
 * A directory as the walk sees it through Tcl's file system layer, which
 * every file system (a mounted archive, the store, a Windows share)
 * answers. The walk asks a directory for its names, the status of an
 * entry (the entry itself, or what a link leads to), the content of a
 * file read on the way (none here), and a subdirectory.
 */
class TclDir {
public:
    struct Name {
        std::string text;
    };

    TclDir(Tcl_Interp *interp, std::string dirText)
        : interp_(interp), dirText_(std::move(dirText))
    {}

    bool List(std::vector<Name> *names)
    {
        tclhelp::ObjRef dir(Tcl_NewStringObj(
            dirText_.data(), static_cast<int>(dirText_.size())));
        std::vector<std::string> texts;
        if (!ListNames(interp_, dir.get(), &texts)) {
            error_ = Tcl_GetErrno();
            return false;
        }
        for (std::string &text : texts) {
            names->push_back({std::move(text)});
        }
        return true;
    }

    bool Stat(const Name &, const std::string &path, bool follow, EntryStat *st)
    {
        tclhelp::ObjRef pathObj(
            Tcl_NewStringObj(path.data(), static_cast<int>(path.size())));
        tclhelp::TclPtr<Tcl_StatBuf> buf(Tcl_AllocStatBuf());
        if ((follow ? Tcl_FSStat(pathObj.get(), buf.get())
                    : Tcl_FSLstat(pathObj.get(), buf.get()))
            != 0) {
            error_ = Tcl_GetErrno();
            return false;
        }
        *st = {Tcl_GetModeFromStat(buf.get()),
               static_cast<long long>(Tcl_GetSizeFromStat(buf.get())),
               Tcl_GetModificationTimeFromStat(buf.get())};
        return true;
    }

    std::string Content(const Name &, long long) { return {}; }

    TclDir Child(const Name &, const std::string &path)
    {
        return TclDir(interp_, path);
    }

    int Error() const { return error_; }

private:
    Tcl_Interp *interp_;
    std::string dirText_;
    int error_ = 0;
};

/*
 * Appends to found every file under dir (named dirText), in sorted order
 * within each directory (scan::Tree says what each holds). Directories
 * named in skipped are not entered; a link counts as the file it leads
 * to, and a link to a directory is left out, so that the walk never
 * loops. The one walk, whichever way (Dir) a directory is read.
 */
template <class Dir>
bool Walk(Tcl_Interp *interp, const std::string &dirText, Dir &dir,
          const std::vector<std::string> &skipped,
          std::vector<scan::Found> *found)
{
    std::vector<typename Dir::Name> names;
    if (!dir.List(&names)) {
        Tcl_SetObjResult(
            interp, Tcl_ObjPrintf("couldn't read directory \"%s\": %s",
                                  dirText.c_str(), Tcl_ErrnoMsg(dir.Error())));
        return false;
    }
    std::sort(names.begin(), names.end(),
              [](const typename Dir::Name &a, const typename Dir::Name &b) {
                  return NameLess(a.text, b.text);
              });
    std::string base = DirPrefix(dirText);
    for (const typename Dir::Name &name : names) {
        std::string path = base + StoredForm(name.text);
        EntryStat st;
        if (!dir.Stat(name, path, false, &st)) {
            continue; /* gone since it was listed */
        }
        bool link = IsLink(st.mode);
        if (link && !dir.Stat(name, path, true, &st)) {
            if (NoTarget(dir.Error())) {
                AppendLeftOut(found, std::move(path),
                              "a symbolic link to nothing");
            } else {
                found->push_back({std::move(path), -1, 0, {}, nullptr});
            }
            continue;
        }
        if (IsDirectory(st.mode)) {
            if (link || Skipped(skipped, name.text)) {
                continue;
            }
            Dir child = dir.Child(name, path);
            if (!Walk(interp, path, child, skipped, found)) {
                return false;
            }
            continue;
        }
        if (!IsRegular(st.mode)) {
            AppendLeftOut(found, std::move(path), SpecialKind(st.mode));
            continue;
        }
        std::string content = dir.Content(name, st.size);
        found->push_back(
            {std::move(path), st.size, st.mtime, std::move(content), nullptr});
    }
    return true;
}

#ifndef _WIN32
/*
 * The content of a small regular file, read while its directory is open
 * (no path to look up again): the bytes when all size of them could be
 * read, else nothing, and the caller reads the file itself.
 */
std::string ReadSmall(int dirFd, const char *name, long long size)
{
    if (size <= 0 || size > scan::SmallMax) {
        return {};
    }
    /* Non-blocking: a FIFO put in the file's place since never holds it up. */
    int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    char *at = bytes.data();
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
        bytes.clear();
    }
    return bytes;
}

/* Closes a directory stream when it goes. */
struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

/*
 * A directory of the system's own file system, read with the system's
 * calls: what Tcl's layer would answer (TclDir), for a fraction of its
 * cost per file, and the content of small files read on the way. Names
 * come in the system encoding, as Tcl's own "glob" takes them.
 */
class NativeDir {
public:
    struct Name {
        std::string text, native;
    };

    explicit NativeDir(std::string native)
        : native_(std::move(native)), dir_(opendir(native_.c_str()))
    {
        error_ = dir_ ? 0 : errno;
    }

    bool List(std::vector<Name> *names)
    {
        if (!dir_) {
            return false;
        }
        while (struct dirent *entry = readdir(dir_.get())) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            tclhelp::DString ds;
            Tcl_ExternalToUtfDString(nullptr, entry->d_name, -1, ds.get());
            names->push_back({std::string(ds.view()), std::string(name)});
        }
        return true;
    }

    bool Stat(const Name &name, const std::string &, bool follow, EntryStat *st)
    {
        struct stat buf {};
        if (fstatat(dirfd(dir_.get()), name.native.c_str(), &buf,
                    follow ? 0 : AT_SYMLINK_NOFOLLOW)
            != 0) {
            error_ = errno;
            return false;
        }
        *st = {buf.st_mode, static_cast<long long>(buf.st_size),
               static_cast<long long>(buf.st_mtime)};
        return true;
    }

    std::string Content(const Name &name, long long size)
    {
        return ReadSmall(dirfd(dir_.get()), name.native.c_str(), size);
    }

    NativeDir Child(const Name &name, const std::string &)
    {
        return NativeDir(native_ + "/" + name.native);
    }

    int Error() const { return error_; }

private:
    std::string native_;
    std::unique_ptr<DIR, DirCloser> dir_;
    int error_ = 0;
};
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
 * The rule of what text is, kept here alone: valid UTF-8 (Utf8Length)
 * whose bytes below space are only these control characters, each row
 * with the name the tool's refusal of a main script gives it. Any other
 * control byte, NUL included, makes a file binary.
 */
struct TextControl {
    std::string_view bytes;
    const char *name;
};

constexpr TextControl TextControls[] = {
    {"\t", "tab"},       {"\n\v\r", "line ends"},
    {"\f", "form feed"}, {"\x1A", "Ctrl-Z"}, /* an old end-of-file mark */
    {"\x1B", "escape"},
};

/* The control bytes of TextControls as a set of 32 bits, one per byte. */
constexpr std::uint32_t TextControlBits = [] {
    std::uint32_t bits = 0;
    for (const TextControl &row : TextControls) {
        for (char c : row.bytes) {
            bits |= std::uint32_t{1} << static_cast<unsigned char>(c);
        }
    }
    return bits;
}();

static_assert(TextControlBits
                  == ((1u << '\t') | (1u << '\n') | (1u << '\v') | (1u << '\f')
                      | (1u << '\r') | (1u << 0x1A) | (1u << 0x1B)),
              "text holds tab, line ends, form feed, Ctrl-Z and escape");

/* Whether a byte is a control character that text does not hold. */
constexpr bool ForbiddenControl(unsigned c)
{
    return c < 0x20 && (TextControlBits & (std::uint32_t{1} << c)) == 0;
}

/*
 * The control characters text holds, by name, as the tool's refusal of
 * a main script says them: "tab, line ends, ... and escape".
 */
std::string TextControlNames()
{
    std::string names;
    constexpr size_t count = std::size(TextControls);
    for (size_t i = 0; i < count; i++) {
        if (i > 0) {
            names += i + 1 == count ? " and " : ", ";
        }
        names += TextControls[i].name;
    }
    return names;
}

} // namespace

namespace scan {

bool Tree(Tcl_Interp *interp, Tcl_Obj *dir,
          const std::vector<std::string> &skipped, std::vector<Found> *found)
{
    std::string dirText = Tcl_GetString(dir);
#ifndef _WIN32
    if (const void *native = Tcl_FSGetNativePath(dir)) {
        NativeDir nativeDir(static_cast<const char *>(native));
        return Walk(interp, dirText, nativeDir, skipped, found);
    }
#endif
    TclDir tclDir(interp, dirText);
    return Walk(interp, dirText, tclDir, skipped, found);
}

bool NotText(std::string_view head)
{
    const auto *p = reinterpret_cast<const unsigned char *>(head.data());
    const unsigned char *end = p + head.size();
    while (p < end) {
        if (ForbiddenControl(*p)) {
            return true;
        }
        size_t n = Utf8Length(p, end);
        if (n == 0) {
            /*
             * A sequence that the end of the head may have cut short is
             * for the rest of the file to decide.
             */
            return end - p >= 4 || std::any_of(p + 1, end, [](unsigned char c) {
                       return (c & 0xC0) != 0x80;
                   });
        }
        p += n;
    }
    return false;
}

bool ScriptText(std::string_view bytes, std::string *text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *end = p + bytes.size();
    for (const unsigned char *q = p; q < end;) {
        size_t n = Utf8Length(q, end);
        if (n == 0 || ForbiddenControl(*q)) {
            return false;
        }
        q += n;
    }
    if (bytes.size() >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
    }
    text->clear();
    text->reserve(static_cast<size_t>(end - p));
    for (; p < end; p++) {
        if (*p == '\r') {
            *text += '\n';
            if (p + 1 < end && p[1] == '\n') {
                p++;
            }
        } else {
            *text += static_cast<char>(*p);
        }
    }
    return true;
}

long long Utf8Offset(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *end = p + bytes.size();
    for (const unsigned char *q = p; q < end;) {
        size_t n = Utf8Length(q, end);
        if (n == 0) {
            return q - p;
        }
        q += n;
    }
    return -1;
}

} // namespace scan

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
 *	"_stowcask_text ?bytes?": decides whether a file's content is text,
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
 *	file that is not text. Without bytes, the control characters that
 *	text holds, by name ("tab, line ends, ... and escape"), for the
 *	tool's message.
 *
 *----------------------------------------------------------------------
 */

int Et_TextCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc == 1) {
        std::string names = TextControlNames();
        Tcl_SetObjResult(
            interp,
            Tcl_NewStringObj(names.data(), static_cast<int>(names.size())));
        return TCL_OK;
    }
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?bytes?");
        return TCL_ERROR;
    }
    Tcl_Size length;
    const unsigned char *bytes = tclengine::GetBytes(interp, objv[1], &length);
    if (bytes == nullptr) {
        return TCL_ERROR;
    }
    std::string text;
    if (!scan::ScriptText(
            std::string_view(reinterpret_cast<const char *>(bytes),
                             static_cast<size_t>(length)),
            &text)) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    Tcl_Obj *word = Tcl_NewByteArrayObj(
        reinterpret_cast<const unsigned char *>(text.data()),
        static_cast<int>(text.size()));
    Tcl_SetObjResult(interp, Tcl_NewListObj(1, &word));
    return TCL_OK;
}
