/*
 * vfs.cpp --
 *
 *	Makes the built-in store visible to Tcl as a virtual filesystem. The
 *	store claims every path whose text names a built-in file or a
 *	directory implied by the built-in names (as given or in its canonical
 *	form, see store.cpp); Tcl then asks it for status, access, opening,
 *	directory listing, changing directory and loading, ahead of the host.
 *	What the host has under a claimed path stays the host's: a directory
 *	both have lists both sides and answers status, removal and cd as the
 *	host's, and the executable behind the mount point is a file to every
 *	command that stats, opens, copies or reads it, and a directory only
 *	for the names below it. The host's current directory lists the
 *	application's relative names beside its own, since those names are
 *	found from any current directory.
 *	The volume "C:/" is announced so that names under the library
 *	directory count as absolute on every platform and survive
 *	"file normalize" unchanged.
 */

#include "builtin/store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#ifdef _WIN32
#include <algorithm>
#include <vector>

#include <direct.h>
#include <io.h>
#include <windows.h>

#include "archive/sha256.h"
#else
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr const char *VolumeName = "C:/";

std::string_view PathText(Tcl_Obj *pathPtr)
{
    int length;
    const char *text = Tcl_GetStringFromObj(pathPtr, &length);
    return std::string_view(text, static_cast<size_t>(length));
}

/* The host's answer to an access test, for write and execute bits. */
int HostAccess(Tcl_Obj *pathPtr, int mode)
{
    Tcl_DString native;
    Tcl_UtfToExternalDString(nullptr, Tcl_GetString(pathPtr), -1, &native);
#ifdef _WIN32
    int result = _access(Tcl_DStringValue(&native), mode & ~1);
#else
    int result = access(Tcl_DStringValue(&native), mode);
#endif
    Tcl_DStringFree(&native);
    return result;
}

/*
 * While set, the store claims no path, so that Tcl's calls reach the host
 * file system: for the host's side of a directory both have, for the
 * executable behind the mount point, and for creating directories.
 */
bool hostOnly = false;

/* Runs fn(path) with the store out of the way, on a path object of the
 * same text that no earlier lookup tied to the store. */
template <typename Fn> auto OnHost(Tcl_Obj *pathPtr, Fn fn)
{
    int length;
    const char *text = Tcl_GetStringFromObj(pathPtr, &length);
    Tcl_Obj *fresh = Tcl_NewStringObj(text, length);
    Tcl_IncrRefCount(fresh);
    bool old = hostOnly;
    hostOnly = true;
    auto result = fn(fresh);
    hostOnly = old;
    Tcl_DecrRefCount(fresh);
    return result;
}

/* The host's status of a path, or -1. */
int HostStat(Tcl_Obj *pathPtr, Tcl_StatBuf *statPtr)
{
    return OnHost(pathPtr, [&](Tcl_Obj *p) { return Tcl_FSStat(p, statPtr); });
}

bool HostIsDir(Tcl_Obj *pathPtr)
{
    Tcl_StatBuf buf;
    return HostStat(pathPtr, &buf) == 0 && S_ISDIR(buf.st_mode);
}

/*
 * Moves the process to a host directory (an absolute path), behind Tcl's
 * back: Tcl then notes the same directory as its current one.
 */
int HostChdir(const char *path)
{
    Tcl_DString native;
#ifdef _WIN32
    Tcl_WinUtfToTChar(path, -1, &native);
    int result = SetCurrentDirectoryW(
                     reinterpret_cast<const WCHAR *>(Tcl_DStringValue(&native)))
                     ? 0
                     : -1;
    if (result != 0) {
        Tcl_SetErrno(ENOENT);
    }
#else
    Tcl_UtfToExternalDString(nullptr, path, -1, &native);
    int result = chdir(Tcl_DStringValue(&native));
    if (result != 0) {
        Tcl_SetErrno(errno);
    }
#endif
    Tcl_DStringFree(&native);
    return result;
}

/* Whether a path is the mount point itself (the executable's file). */
bool IsMountPoint(std::string_view name)
{
    std::string canonical;
    return !Et_BuiltinMountPoint().empty()
           && Et_BuiltinCanonical(name, canonical) && canonical.empty()
           && Et_BuiltinLookup(name) == nullptr;
}

/*
 * Whether an absolute path names the process's current directory, where
 * relative names of the store are found as well. Compared with ASCII
 * letter case ignored and "\\" equal to "/", as the store compares names.
 */
bool IsHostCwd(std::string_view name)
{
    if (name.empty() || !Et_BuiltinHasRelativeNames()) {
        return false;
    }
    /* Only an absolute path can name it; others cost no system call. */
    unsigned char first = FoldTable[static_cast<unsigned char>(name[0])];
    if (first != '/' && !(name.size() >= 2 && name[1] == ':')) {
        return false;
    }
    std::string cwd;
#ifdef _WIN32
    wchar_t *wide = _wgetcwd(nullptr, 0);
    if (wide == nullptr) {
        return false;
    }
    Tcl_DString ds;
    Tcl_WinTCharToUtf(reinterpret_cast<const TCHAR *>(wide), -1, &ds);
    cwd.assign(Tcl_DStringValue(&ds),
               static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    free(wide);
#else
    char native[4096];
    if (getcwd(native, sizeof native) == nullptr) {
        return false;
    }
    cwd.assign(native);
    bool ascii = true;
    for (char c : cwd) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (!ascii) {
        /* Only text beyond ASCII differs in the system encoding. */
        Tcl_DString ds;
        Tcl_ExternalToUtfDString(nullptr, native, -1, &ds);
        cwd.assign(Tcl_DStringValue(&ds),
                   static_cast<size_t>(Tcl_DStringLength(&ds)));
        Tcl_DStringFree(&ds);
    }
#endif
    while (cwd.size() > 1
           && FoldTable[static_cast<unsigned char>(cwd.back())] == '/') {
        cwd.pop_back();
    }
    if (cwd.size() != name.size()) {
        return false;
    }
    for (size_t i = 0; i < cwd.size(); i++) {
#ifdef _WIN32
        if (FoldTable[static_cast<unsigned char>(cwd[i])]
            != FoldTable[static_cast<unsigned char>(name[i])]) {
            return false;
        }
#else
        if (cwd[i] != name[i]) {
            return false;
        }
#endif
    }
    return true;
}

/*
 * Whether a path lists the relative names of the store: the mount point,
 * or the host's current directory.
 */
bool IsRelativeRoot(std::string_view name)
{
    return IsMountPoint(name) || IsHostCwd(name);
}

bool HostBacked(Tcl_Obj *pathPtr);

int BuiltinPathInFilesystem(Tcl_Obj *pathPtr, void **)
{
    if (hostOnly) {
        return -1;
    }
    std::string_view name = PathText(pathPtr);
    if (Et_BuiltinLookup(name) != nullptr || Et_BuiltinIsDir(name)
        || IsHostCwd(name)) {
        return TCL_OK;
    }
    return -1;
}

/*
 * A built-in file answers from the store. A directory of the store that
 * the host has too (the current directory among them) answers as the
 * host's directory; the mount point answers with the executable's own
 * status, a file's.
 */
int BuiltinFsStat(Tcl_Obj *pathPtr, Tcl_StatBuf *statPtr)
{
    std::string_view name = PathText(pathPtr);
    if (Et_BuiltinLookup(name) == nullptr) {
        Tcl_StatBuf host;
        if (HostStat(pathPtr, &host) == 0
            && (S_ISDIR(host.st_mode) || IsMountPoint(name))) {
            *statPtr = host;
            return 0;
        }
    }
    int result = Et_BuiltinStat(Tcl_GetString(pathPtr), statPtr);
    if (result != 0) {
        Tcl_SetErrno(ENOENT);
    }
    return result;
}

/*
 * Changing into a directory of the store: the process follows when the
 * host has the directory, and relative names are then looked up in it.
 * The host's current directory, claimed for its listing, is the host's.
 */
int BuiltinFsChdir(Tcl_Obj *pathPtr)
{
    std::string_view name = PathText(pathPtr);
    if (Et_BuiltinLookup(name) != nullptr || !Et_BuiltinIsDir(name)) {
        if (Et_BuiltinLookup(name) == nullptr && HostIsDir(pathPtr)) {
            Tcl_Obj *normal = Tcl_FSGetNormalizedPath(nullptr, pathPtr);
            return normal != nullptr ? HostChdir(Tcl_GetString(normal)) : -1;
        }
        Tcl_SetErrno(ENOTDIR);
        return -1;
    }
    Tcl_Obj *normal = Tcl_FSGetNormalizedPath(nullptr, pathPtr);
    if (normal == nullptr) {
        Tcl_SetErrno(ENOENT);
        return -1;
    }
    if (HostIsDir(pathPtr) && HostChdir(Tcl_GetString(normal)) != 0) {
        return -1;
    }
    std::string canonical;
    if (!Et_BuiltinCanonical(name, canonical)) {
        canonical.assign(name);
    }
    Et_BuiltinSetCwd(PathText(normal), canonical);
    return 0;
}

/*
 * Attributes of what the host has under a claimed path (the executable
 * behind the mount point, a directory both have) are the host's.
 */
const char *const *BuiltinFsAttrStrings(Tcl_Obj *pathPtr, Tcl_Obj **objPtrRef)
{
    if (!HostBacked(pathPtr)) {
        return nullptr;
    }
    return OnHost(pathPtr, [&](Tcl_Obj *p) {
        return Tcl_FSFileAttrStrings(p, objPtrRef);
    });
}

int BuiltinFsAttrsGet(Tcl_Interp *interp, int index, Tcl_Obj *pathPtr,
                      Tcl_Obj **objPtrRef)
{
    return OnHost(pathPtr, [&](Tcl_Obj *p) {
        return Tcl_FSFileAttrsGet(interp, index, p, objPtrRef);
    });
}

int BuiltinFsAttrsSet(Tcl_Interp *interp, int index, Tcl_Obj *pathPtr,
                      Tcl_Obj *objPtr)
{
    return OnHost(pathPtr, [&](Tcl_Obj *p) {
        return Tcl_FSFileAttrsSet(interp, index, p, objPtr);
    });
}

int BuiltinFsAccess(Tcl_Obj *pathPtr, int mode)
{
    if (IsMountPoint(PathText(pathPtr))) {
        /* The executable's file: the host's answer alone. */
        return HostAccess(pathPtr, mode);
    }
    int result = Et_BuiltinAccess(Tcl_GetString(pathPtr), mode);
    if (result != 0) {
        result = HostAccess(pathPtr, mode);
    }
    return result;
}

Tcl_Channel BuiltinFsOpen(Tcl_Interp *interp, Tcl_Obj *pathPtr, int mode,
                          int permissions)
{
    const char *name = Tcl_GetString(pathPtr);
    Tcl_Channel chan = Et_BuiltinOpen(interp, name, nullptr, permissions);
    if (chan == nullptr && HostBacked(pathPtr)) {
        /* The executable itself opens as the host's file; a directory
         * the host has answers as the host's. */
        return OnHost(pathPtr, [&](Tcl_Obj *p) -> Tcl_Channel {
            const Tcl_Filesystem *fs = Tcl_FSGetFileSystemForPath(p);
            if (fs == nullptr || fs->openFileChannelProc == nullptr) {
                Tcl_SetErrno(ENOENT);
                return nullptr;
            }
            return fs->openFileChannelProc(interp, p, mode, permissions);
        });
    }
    if (chan == nullptr) {
        /* The path is a directory of the store. */
        Tcl_SetErrno(EISDIR);
        if (interp) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("couldn't open \"%s\": %s", name,
                                           Tcl_PosixError(interp)));
        }
    }
    return chan;
}

/* Tells whether an entry of the store passes the glob type filter. */
bool TypesMatch(std::string_view name, bool isDir, Tcl_GlobTypeData *types)
{
    if (types == nullptr) {
        return true;
    }
    if (types->type != 0) {
        int wanted = isDir ? TCL_GLOB_TYPE_DIR : TCL_GLOB_TYPE_FILE;
        if ((types->type & wanted) == 0) {
            return false;
        }
    }
    if (types->perm & (TCL_GLOB_PERM_W | TCL_GLOB_PERM_X)) {
        return false;
    }
    if (types->perm & TCL_GLOB_PERM_HIDDEN) {
        size_t slash = name.find_last_of("/\\");
        std::string_view tail = slash == std::string_view::npos
                                    ? name
                                    : name.substr(slash + 1);
        if (tail.empty() || tail[0] != '.') {
            return false;
        }
    }
    return types->macType == nullptr && types->macCreator == nullptr;
}

std::string Folded(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        c = static_cast<char>(FoldTable[static_cast<unsigned char>(c)]);
    }
    return out;
}

/* Whether a name starts with a folded prefix, compared after folding. */
bool FoldedPrefix(std::string_view name, std::string_view prefix)
{
    for (size_t i = 0; i < prefix.size(); i++) {
        if (static_cast<char>(FoldTable[static_cast<unsigned char>(name[i])])
            != prefix[i]) {
            return false;
        }
    }
    return true;
}

int BuiltinFsMatchInDirectory(Tcl_Interp *, Tcl_Obj *resultPtr,
                              Tcl_Obj *pathPtr, const char *pattern,
                              Tcl_GlobTypeData *types)
{
    if (types && (types->type & TCL_GLOB_TYPE_MOUNT)) {
        return TCL_OK;
    }
    std::string_view dir = PathText(pathPtr);
    if (pattern == nullptr) {
        /* Does this one path exist with these types? The executable
         * behind the mount point is a file. */
        bool isDir = Et_BuiltinLookup(dir) == nullptr && !IsMountPoint(dir);
        if ((isDir && !Et_BuiltinIsDir(dir))
            || !TypesMatch(dir, isDir, types)) {
            return TCL_OK;
        }
        Tcl_ListObjAppendElement(nullptr, resultPtr, pathPtr);
        return TCL_OK;
    }
    std::string canonical;
    std::string_view storeDir = Et_BuiltinCanonical(dir, canonical)
                                    ? std::string_view(canonical)
                                    : dir;
    /*
     * The mount point and the host's current directory list the relative
     * names, which have no prefix; a directory of the store lists the
     * names under it.
     */
    bool relativeRoot = storeDir.empty() || IsRelativeRoot(dir);
#ifdef _WIN32
    const int noCase = 1;
#else
    const int noCase = 0;
#endif
    /* Names starting with a dot are listed for such a pattern or for
     * "-types hidden", as the host lists them. */
    bool hidden = pattern[0] == '.'
                  || (types != nullptr && (types->perm & TCL_GLOB_PERM_HIDDEN));
    std::set<std::string> seen;
    auto offer = [&](std::string_view tail, bool isDir) {
        std::string tailText(tail);
        if ((tailText[0] == '.' && !hidden)
            || !Tcl_StringCaseMatch(tailText.c_str(), pattern, noCase)
            || !TypesMatch(tail, isDir, types)
            || !seen.insert(Folded(tail)).second) {
            return;
        }
        Tcl_Obj *tailObj = Tcl_NewStringObj(tailText.data(),
                                            static_cast<int>(tailText.size()));
        Tcl_IncrRefCount(tailObj);
        Tcl_Obj *joined = Tcl_FSJoinToPath(pathPtr, 1, &tailObj);
        Tcl_ListObjAppendElement(nullptr, resultPtr, joined);
        Tcl_DecrRefCount(tailObj);
    };
    /*
     * Relative names: the application's own files alone, so that the
     * runtime's start-up scripts, stored under a relative directory, are
     * not listed as the application's; their directories come from the
     * names.
     */
    auto listRelative = [&](const std::string &prefix) {
        for (BuiltinFile *head : Et_BuiltinChains) {
            for (BuiltinFile *f = head; f; f = f->next) {
                std::string_view name = f->name;
                if (Et_BuiltinIsCompiledIn(f) || name.empty() || name[0] == '/'
                    || name[0] == '\\' || (name.size() >= 2 && name[1] == ':')
                    || name.size() <= prefix.size()
                    || !FoldedPrefix(name, prefix)) {
                    continue;
                }
                std::string_view rest = name.substr(prefix.size());
                size_t slash = rest.find_first_of("/\\");
                if (slash != 0) {
                    offer(rest.substr(0, slash),
                          slash != std::string_view::npos);
                }
            }
        }
    };
    if (relativeRoot) {
        listRelative(std::string());
    }
    if (!storeDir.empty() && (!relativeRoot || Et_BuiltinIsDir(dir))) {
        std::string prefix = Folded(storeDir);
        if (prefix.back() != '/') {
            prefix += '/';
        }
        if (prefix[0] != '/' && !(prefix.size() >= 2 && prefix[1] == ':')) {
            listRelative(prefix);
        } else {
            Et_BuiltinForEach([&](std::string_view name, bool isDir) {
                if (name.size() <= prefix.size()
                    || !FoldedPrefix(name, prefix)) {
                    return;
                }
                std::string_view tail = name.substr(prefix.size());
                if (tail.find_first_of("/\\") == std::string_view::npos) {
                    offer(tail, isDir);
                }
            });
        }
    }
#ifndef _WIN32
    if (hidden && !HostIsDir(pathPtr)) {
        /* A directory lists itself and its parent, as the host's do
         * (Windows lists neither). */
        offer(".", true);
        offer("..", true);
    }
#endif

    /*
     * The host's entries of the same directory are listed too, those the
     * store already gave excepted.
     */
    if (HostIsDir(pathPtr)) {
        Tcl_Obj *host = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(host);
        int code = OnHost(pathPtr, [&](Tcl_Obj *p) {
            return Tcl_FSMatchInDirectory(nullptr, host, p, pattern, types);
        });
        int count = 0;
        Tcl_Obj **items = nullptr;
        if (code == TCL_OK
            && Tcl_ListObjGetElements(nullptr, host, &count, &items)
                   == TCL_OK) {
            for (int i = 0; i < count; i++) {
                std::string_view path = PathText(items[i]);
                size_t slash = path.find_last_of("/\\");
                std::string_view tail = slash == std::string_view::npos
                                            ? path
                                            : path.substr(slash + 1);
                if (seen.insert(Folded(tail)).second) {
                    Tcl_ListObjAppendElement(nullptr, resultPtr, items[i]);
                }
            }
        }
        Tcl_DecrRefCount(host);
    }
    return TCL_OK;
}

/*
 * Whether a path claimed by the store is something of the host as well: a
 * directory both have, or the executable behind the mount point.
 */
bool HostBacked(Tcl_Obj *pathPtr)
{
    if (Et_BuiltinLookup(PathText(pathPtr)) != nullptr) {
        return false;
    }
    Tcl_StatBuf buf;
    return HostStat(pathPtr, &buf) == 0;
}

/*
 * Built-in files and the directories their names imply cannot be removed
 * (Tcl reports EROFS as "read-only file system"); what the host has as
 * well is removed on the host.
 */
int BuiltinFsDeleteFile(Tcl_Obj *pathPtr)
{
    if (HostBacked(pathPtr)) {
        return OnHost(pathPtr, [](Tcl_Obj *p) { return Tcl_FSDeleteFile(p); });
    }
    Tcl_SetErrno(EROFS);
    return -1;
}

int BuiltinFsRemoveDirectory(Tcl_Obj *pathPtr, int recursive,
                             Tcl_Obj **errorPtr)
{
    if (HostBacked(pathPtr)) {
        /* The mount point is the executable's file on the host. */
        return OnHost(pathPtr, [&](Tcl_Obj *p) {
            return HostIsDir(p) ? Tcl_FSRemoveDirectory(p, recursive, errorPtr)
                                : Tcl_FSDeleteFile(p);
        });
    }
    *errorPtr = pathPtr;
    Tcl_IncrRefCount(pathPtr);
    Tcl_SetErrno(EROFS);
    return -1;
}

#ifdef __linux__
/*
 * Writes a built-in file into an anonymous memory file. Returns its
 * descriptor, or -1.
 */
int MemoryFile(const BuiltinFile *f)
{
    /* The name only labels the file in /proc; the kernel caps it. */
    std::string_view name = f->name;
    size_t slash = name.find_last_of("/\\");
    std::string label(
        name.substr(slash == std::string_view::npos ? 0 : slash + 1)
            .substr(0, 200));
    int fd = static_cast<int>(memfd_create(label.c_str(), MFD_CLOEXEC));
    if (fd < 0) {
        return -1;
    }
    BuiltinBytes bytes = Et_BuiltinRead(f);
    const char *data = bytes.data();
    size_t done = 0, size = bytes.size();
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return fd;
}

constexpr const char *NoMemoryFile = "couldn't make a memory file: ";

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

/*
 * The name of the library the dynamic linker could not find, from its
 * message "NAME: cannot open shared object file: ...", or empty.
 */
std::string MissingLibrary(const char *message)
{
    std::string_view text = message != nullptr ? message : "";
    size_t end = text.find(": cannot open shared object file");
    if (end == std::string_view::npos) {
        return {};
    }
    size_t start = text.rfind(": ", end == 0 ? 0 : end - 1);
    start = start == std::string_view::npos ? 0 : start + 2;
    std::string name(text.substr(start, end - start));
    return name.find('/') == std::string::npos ? name : std::string();
}

/*
 * Opens a built-in shared library from memory with dlopen. The memory
 * file stays open for the life of the process: the dynamic linker knows
 * a library by its /proc/self/fd path, so that path must never name
 * another file. A library it
 * needs that the store holds beside it (same directory, the name the
 * library asks for) is opened first the same way and stays loaded, so
 * that the dynamic linker finds it by its name. 'depth' bounds chains of
 * such libraries.
 */
void *OpenFromMemory(const BuiltinFile *f, int depth, std::string &error,
                     int *fdPtr)
{
    int fd = MemoryFile(f);
    if (fd < 0) {
        error = std::string(NoMemoryFile) + Tcl_ErrnoMsg(errno);
        *fdPtr = -1;
        return nullptr;
    }
    std::string path = ProcPath(fd);
    std::string_view name = f->name;
    size_t slash = name.find_last_of("/\\");
    std::string dir(
        slash == std::string_view::npos ? "" : name.substr(0, slash + 1));
    *fdPtr = -1;
    std::set<std::string> tried;
    for (;;) {
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            *fdPtr = fd;
            return handle;
        }
        const char *message = dlerror();
        error = message != nullptr ? message : "dlopen failed";
        std::string missing = MissingLibrary(message);
        /* A name already loaded that is still missing: its own name
         * differs from the one asked for, so loading it again is no use. */
        const BuiltinFile *dep = missing.empty() || depth > 8
                                         || !tried.insert(missing).second
                                     ? nullptr
                                     : Et_BuiltinLookup(dir + missing);
        if (dep == nullptr) {
            break;
        }
        int depFd = -1;
        std::string depError;
        if (OpenFromMemory(dep, depth + 1, depError, &depFd) == nullptr) {
            error = depError;
            break;
        }
    }
    close(fd);
    return nullptr;
}

/*
 * Loads a built-in shared library without a temporary copy on disk: from
 * an anonymous memory file, through Tcl's own loader for its path in
 * /proc/self/fd. Other names are left to Tcl (EXDEV: copy and load).
 */
int BuiltinFsLoadFile(Tcl_Interp *interp, Tcl_Obj *pathPtr,
                      Tcl_LoadHandle *handlePtr,
                      Tcl_FSUnloadFileProc **unloadProcPtr, int flags)
{
    const BuiltinFile *f = Et_BuiltinLookup(PathText(pathPtr));
    if (f == nullptr) {
        Tcl_SetErrno(EXDEV);
        return TCL_ERROR;
    }
    std::string error;
    int fd = -1;
    void *probe = OpenFromMemory(f, 0, error, &fd);
    if (probe == nullptr && error.rfind(NoMemoryFile, 0) == 0) {
        /* No memory files here (an old kernel): Tcl copies instead. */
        Tcl_SetErrno(EXDEV);
        return TCL_ERROR;
    }
    if (probe == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(
                interp, Tcl_ObjPrintf("couldn't load file \"%s\": %s",
                                      Tcl_GetString(pathPtr), error.c_str()));
        }
        Tcl_SetErrno(ENOEXEC);
        return TCL_ERROR;
    }
    std::string path = ProcPath(fd);
    Tcl_Obj *procPath = Tcl_NewStringObj(path.c_str(), -1);
    Tcl_IncrRefCount(procPath);
    int code = Tcl_LoadFile(interp, procPath, nullptr, flags, nullptr,
                            handlePtr);
    Tcl_DecrRefCount(procPath);
    dlclose(probe);
    *unloadProcPtr = nullptr;
    return code;
}
#endif

#ifdef _WIN32
/*
 * Windows cannot load a DLL from memory, and a loaded DLL cannot be
 * deleted, so a built-in DLL is loaded from one per-user cache directory
 * that later runs reuse instead of from a new temporary copy per run:
 *
 *	%LOCALAPPDATA%\stowCask\dll-cache\<digest>\<name>.dll
 *
 * <digest> is the SHA-256 of the DLL's bytes; with DLLs beside it in the
 * store, of its bytes followed by the name, a NUL and the bytes of each
 * of them (see CacheSet). The DLLs that the store holds in the same
 * directory as the extension are copied into the same cache directory,
 * so that the loader, searching the extension's own directory first
 * (LoadLibraryExW with the altered search path), finds them as its
 * dependencies.
 *
 * A cached file is used only after its content was compared with the
 * store's, through a handle that lets nobody write, rename or delete it
 * until the load is done; a file that differs (tampered with, cut short
 * by a crash) is written anew. Files are written under a temporary name
 * in the cache directory and moved into place, so concurrent runs never
 * see a partial file.
 */

/* One file of a cache directory: its tail name and the store's record. */
struct CacheFile {
    std::string tail;
    const BuiltinFile *file;
};

std::wstring Wide(std::string_view utf8)
{
    Tcl_DString ds;
    Tcl_WinUtfToTChar(utf8.data(), static_cast<int>(utf8.size()), &ds);
    std::wstring out(reinterpret_cast<const wchar_t *>(Tcl_DStringValue(&ds)),
                     static_cast<size_t>(Tcl_DStringLength(&ds))
                         / sizeof(wchar_t));
    Tcl_DStringFree(&ds);
    return out;
}

std::string Utf8(const std::wstring &wide)
{
    Tcl_DString ds;
    Tcl_WinTCharToUtf(reinterpret_cast<const TCHAR *>(wide.c_str()),
                      static_cast<int>(wide.size() * sizeof(wchar_t)), &ds);
    std::string out(Tcl_DStringValue(&ds),
                    static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

/* An environment variable's value, or empty. */
std::wstring EnvVar(const wchar_t *name)
{
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) {
        return {};
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n);
    return value;
}

/*
 * The extension and the DLLs beside it in the store, the extension last,
 * and the name of their cache directory.
 */
std::vector<CacheFile> CacheSet(const BuiltinFile *ext, std::string &digest)
{
    std::string_view name = ext->name;
    size_t slash = name.find_last_of("/\\");
    std::string dir = Folded(
        slash == std::string_view::npos ? "" : name.substr(0, slash + 1));
    std::string extTail(
        slash == std::string_view::npos ? name : name.substr(slash + 1));
    std::set<std::string> seen{Folded(extTail)};
    std::vector<CacheFile> files;
    Et_BuiltinForEach([&](std::string_view other, bool isDir) {
        if (isDir || other.size() <= dir.size() + 4
            || !FoldedPrefix(other, dir)) {
            return;
        }
        std::string_view tail = other.substr(dir.size());
        if (tail.find_first_of("/\\") != std::string_view::npos
            || Folded(tail.substr(tail.size() - 4)) != ".dll"
            || !seen.insert(Folded(tail)).second) {
            return;
        }
        /* The newest file of the name, should it be shadowed. */
        files.push_back({std::string(tail), Et_BuiltinLookup(other)});
    });
    std::sort(files.begin(), files.end(),
              [](const CacheFile &a, const CacheFile &b) {
                  return Folded(a.tail) < Folded(b.tail);
              });
    files.push_back({extTail, ext});

    archive::Sha256 sum;
    sum.Update(Et_BuiltinData(ext), static_cast<size_t>(ext->size));
    if (files.size() == 1) {
        digest = archive::Sha256::Hex(sum.Finish());
        return files;
    }
    for (const CacheFile &f : files) {
        if (f.file != ext) {
            sum.Update(f.tail);
            sum.Update(std::string_view("\0", 1));
            sum.Update(Et_BuiltinData(f.file),
                       static_cast<size_t>(f.file->size));
        }
    }
    digest = archive::Sha256::Hex(sum.Finish());
    return files;
}

/*
 * Opens a cached file for reading, with nobody else allowed to write,
 * rename or delete it while the handle is open, and compares it with the
 * store's bytes. Returns the handle, or INVALID_HANDLE_VALUE when the
 * file is missing, unreadable or different.
 */
HANDLE OpenVerified(const std::wstring &path, const BuiltinFile *f)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return h;
    }
    LARGE_INTEGER size;
    bool same = GetFileSizeEx(h, &size) && size.QuadPart == f->size;
    const char *data = Et_BuiltinData(f);
    std::vector<char> buffer(1 << 16);
    for (LONGLONG done = 0; same && done < f->size;) {
        DWORD want = static_cast<DWORD>(std::min<LONGLONG>(
            static_cast<LONGLONG>(buffer.size()), f->size - done));
        DWORD got = 0;
        same = ReadFile(h, buffer.data(), want, &got, nullptr) && got == want
               && std::memcmp(buffer.data(), data + done, got) == 0;
        done += got;
    }
    if (!same) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

/*
 * Writes a store file under a new temporary name in the cache directory
 * and moves it over 'path'. Returns 0 or the system's error code (a
 * refused move: another run has the old file open or loaded); the
 * temporary file never stays behind.
 */
DWORD WriteCached(const std::wstring &path, const BuiltinFile *f)
{
    static unsigned counter = 0;
    std::wstring temp = path + L"." + std::to_wstring(GetCurrentProcessId())
                        + L"-" + std::to_wstring(GetTickCount64()) + L"-"
                        + std::to_wstring(++counter) + L".tmp";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    const char *data = Et_BuiltinData(f);
    DWORD error = 0;
    for (LONGLONG done = 0; error == 0 && done < f->size;) {
        DWORD want = static_cast<DWORD>(
            std::min<LONGLONG>(1 << 20, f->size - done));
        DWORD put = 0;
        if (!WriteFile(h, data + done, want, &put, nullptr) || put != want) {
            error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
        }
        done += put;
    }
    CloseHandle(h);
    if (error == 0
        && !MoveFileExW(temp.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING)) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temp.c_str());
    }
    return error;
}

/*
 * Makes sure the cache directory holds a file equal to the store's and
 * opens it as OpenVerified does. A missing or different file is written
 * anew; when that fails because another run is using the old one, a
 * file that another run has just put in place is taken if it verifies.
 * Returns INVALID_HANDLE_VALUE when no verified file can be had.
 */
HANDLE EnsureCached(const std::wstring &dir, const CacheFile &cf)
{
    std::wstring path = dir + L"\\" + Wide(cf.tail);
    for (int attempt = 0; attempt < 3; attempt++) {
        HANDLE h = OpenVerified(path, cf.file);
        if (h != INVALID_HANDLE_VALUE) {
            return h;
        }
        WriteCached(path, cf.file);
    }
    return OpenVerified(path, cf.file);
}

/* Creates a directory and those above it that are missing. */
bool MakeDirs(const std::wstring &root, const std::vector<std::wstring> &parts)
{
    std::wstring path = root;
    for (const std::wstring &part : parts) {
        path += L"\\" + part;
        if (!CreateDirectoryW(path.c_str(), nullptr)
            && GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return true;
}

/*
 * Loads a built-in DLL from the per-user cache, through Tcl's own loader
 * (LoadLibraryExW with the altered search path) for the cached file's
 * path. When the cache cannot be used (no writable profile directory),
 * the name is left to Tcl (EXDEV), which loads a temporary copy.
 */
int BuiltinFsLoadFile(Tcl_Interp *interp, Tcl_Obj *pathPtr,
                      Tcl_LoadHandle *handlePtr,
                      Tcl_FSUnloadFileProc **unloadProcPtr, int flags)
{
    const BuiltinFile *f = Et_BuiltinLookup(PathText(pathPtr));
    std::wstring root = EnvVar(L"LOCALAPPDATA");
    if (f == nullptr || root.empty()) {
        Tcl_SetErrno(EXDEV);
        return TCL_ERROR;
    }
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) {
        root.pop_back();
    }
    std::string digest;
    std::vector<CacheFile> files = CacheSet(f, digest);
    std::wstring wideDigest = Wide(digest);
    if (!MakeDirs(root, {L"stowCask", L"dll-cache", wideDigest})) {
        Tcl_SetErrno(EXDEV);
        return TCL_ERROR;
    }
    std::wstring dir = root + L"\\stowCask\\dll-cache\\" + wideDigest;
    std::vector<HANDLE> held;
    for (const CacheFile &cf : files) {
        HANDLE h = EnsureCached(dir, cf);
        if (h == INVALID_HANDLE_VALUE) {
            break;
        }
        held.push_back(h);
    }
    int code;
    if (held.size() != files.size()) {
        /* Tcl's temporary copy still loads the right bytes. */
        Tcl_SetErrno(EXDEV);
        code = TCL_ERROR;
    } else {
        Tcl_Obj *cached = Tcl_NewStringObj(
            Utf8(dir + L"\\" + Wide(files.back().tail)).c_str(), -1);
        Tcl_IncrRefCount(cached);
        code = Tcl_LoadFile(interp, cached, nullptr, flags, nullptr, handlePtr);
        Tcl_DecrRefCount(cached);
        if (code != TCL_OK) {
            Tcl_SetErrno(ENOEXEC);
        }
    }
    for (HANDLE h : held) {
        CloseHandle(h);
    }
    *unloadProcPtr = nullptr;
    return code;
}
#endif

Tcl_Obj *BuiltinFsListVolumes()
{
#ifdef _WIN32
    /*
     * Where the host has a drive C, the native filesystem lists it. Tcl
     * asks for the volumes whenever it classifies a path, so the host is
     * asked once.
     */
    static const bool hostHasDriveC = (GetLogicalDrives() & (1u << ('C' - 'A')))
                                      != 0;
    if (hostHasDriveC) {
        return nullptr;
    }
#endif
    static Tcl_Obj *volumes = nullptr;
    if (volumes == nullptr) {
        volumes = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, volumes,
                                 Tcl_NewStringObj(VolumeName, -1));
        Tcl_IncrRefCount(volumes);
    }
    /* The caller releases one reference. */
    Tcl_IncrRefCount(volumes);
    return volumes;
}

const Tcl_Filesystem BuiltinFilesystem = {
    "builtin",
    sizeof(Tcl_Filesystem),
    TCL_FILESYSTEM_VERSION_1,
    BuiltinPathInFilesystem,
    nullptr, /* dup internal rep */
    nullptr, /* free internal rep */
    nullptr, /* internal to normalized */
    nullptr, /* create internal rep */
    nullptr, /* normalize path */
    nullptr, /* filesystem path type */
    nullptr, /* filesystem separator */
    BuiltinFsStat,
    BuiltinFsAccess,
    BuiltinFsOpen,
    BuiltinFsMatchInDirectory,
    nullptr, /* utime */
    nullptr, /* link */
    BuiltinFsListVolumes,
    BuiltinFsAttrStrings,
    BuiltinFsAttrsGet,
    BuiltinFsAttrsSet,
    nullptr, /* create directory */
    BuiltinFsRemoveDirectory,
    BuiltinFsDeleteFile,
    nullptr, /* copy file */
    nullptr, /* rename file */
    nullptr, /* copy directory */
    nullptr, /* lstat: Tcl falls back to stat */
#if defined(__linux__) || defined(_WIN32)
    reinterpret_cast<Tcl_FSLoadFileProc *>(
        reinterpret_cast<void *>(BuiltinFsLoadFile)),
#else
    nullptr, /* load file: Tcl copies to a temporary file */
#endif
    nullptr, /* get cwd */
    BuiltinFsChdir,
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinRegisterFilesystem --
 *
 *	Registers the store with Tcl, ahead of the host file system, for
 *	every interpreter of the process. Does nothing on later calls.
 *
 *----------------------------------------------------------------------
 */

void Et_BuiltinRegisterFilesystem()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        Tcl_FSRegister(nullptr, &BuiltinFilesystem);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinHostOnly --
 *
 *	Turns the store's claims off (true) or back on (false), so that
 *	Tcl's file commands act on the host alone meanwhile.
 *
 * Results:
 *	The previous setting.
 *
 *----------------------------------------------------------------------
 */

bool Et_BuiltinHostOnly(bool on)
{
    bool old = hostOnly;
    hostOnly = on;
    return old;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinClaims --
 *
 *	Tells whether a path is the store's alone: a built-in file, or a
 *	directory the built-in names imply that the host does not have.
 *
 *----------------------------------------------------------------------
 */

bool Et_BuiltinClaims(Tcl_Obj *pathPtr)
{
    return Tcl_FSGetFileSystemForPath(pathPtr) == &BuiltinFilesystem
           && !HostBacked(pathPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinMountsChanged --
 *
 *	Tells Tcl that the store gained a name, so that path lookups that
 *	Tcl cached for the host are redone.
 *
 *----------------------------------------------------------------------
 */

void Et_BuiltinMountsChanged() { Tcl_FSMountsChanged(&BuiltinFilesystem); }

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinIsMountPoint --
 *
 *	Tells whether a path is the mount point itself: the running
 *	executable's file, which commands that copy or move it must treat
 *	as the host's file.
 *
 *----------------------------------------------------------------------
 */

bool Et_BuiltinIsMountPoint(Tcl_Obj *pathPtr)
{
    return IsMountPoint(PathText(pathPtr));
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinChdirTarget --
 *
 *	Gives the path under the mount point for a relative name of a
 *	directory that only the store has ("lib" becomes "<exe>/lib"), so
 *	that "cd" there makes Tcl's current directory, and [pwd], name the
 *	directory inside the executable instead of a host path that does
 *	not exist.
 *
 * Results:
 *	A new path value (reference count 0), or null when the name is not
 *	such a directory, the host has it, or there is no mount point.
 *
 *----------------------------------------------------------------------
 */

Tcl_Obj *Et_BuiltinChdirTarget(Tcl_Obj *pathPtr)
{
    std::string_view name = PathText(pathPtr);
    std::string_view mount = Et_BuiltinMountPoint();
    if (mount.empty() || hostOnly
        || Tcl_FSGetPathType(pathPtr) != TCL_PATH_RELATIVE
        || Et_BuiltinLookup(name) != nullptr || !Et_BuiltinIsDir(name)
        || HostIsDir(pathPtr)) {
        return nullptr;
    }
    std::string canonical;
    if (!Et_BuiltinCanonical(name, canonical)) {
        canonical.assign(name);
    }
    std::string target(mount);
    if (!canonical.empty()) {
        target += '/';
        target += canonical;
    }
    return Tcl_NewStringObj(target.data(), static_cast<int>(target.size()));
}
