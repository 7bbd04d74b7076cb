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
 *	host's, and the executable behind the mount point opens as a file.
 *	The volume "C:/" is announced so that names under the library
 *	directory count as absolute on every platform and survive
 *	"file normalize" unchanged.
 */

#include "builtin/load.h"
#include "builtin/store.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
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

int BuiltinPathInFilesystem(Tcl_Obj *pathPtr, void **)
{
    if (hostOnly) {
        return -1;
    }
    std::string_view name = PathText(pathPtr);
    if (Et_BuiltinLookup(name) != nullptr || Et_BuiltinIsDir(name)) {
        return TCL_OK;
    }
    return -1;
}

/*
 * A built-in file answers from the store. A directory of the store that
 * the host has too answers as the host's directory; the mount point
 * answers with the executable's status as a directory.
 */
int BuiltinFsStat(Tcl_Obj *pathPtr, Tcl_StatBuf *statPtr)
{
    std::string_view name = PathText(pathPtr);
    if (Et_BuiltinLookup(name) == nullptr && Et_BuiltinIsDir(name)) {
        Tcl_StatBuf host;
        if (HostStat(pathPtr, &host) == 0) {
            if (!S_ISDIR(host.st_mode) && IsMountPoint(name)) {
                host.st_mode = (host.st_mode & ~S_IFMT) | S_IFDIR;
            }
            if (S_ISDIR(host.st_mode)) {
                *statPtr = host;
                return 0;
            }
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
 */
int BuiltinFsChdir(Tcl_Obj *pathPtr)
{
    std::string_view name = PathText(pathPtr);
    if (Et_BuiltinLookup(name) != nullptr || !Et_BuiltinIsDir(name)) {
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

/* Attributes of the executable behind the mount point are the host's. */
const char *const *BuiltinFsAttrStrings(Tcl_Obj *pathPtr, Tcl_Obj **objPtrRef)
{
    if (!IsMountPoint(PathText(pathPtr))) {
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
    if (chan == nullptr && IsMountPoint(name)) {
        /* The executable itself opens as the host's file. */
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
        /* Does this one path exist with these types? */
        bool isDir = Et_BuiltinLookup(dir) == nullptr;
        if ((!isDir || Et_BuiltinIsDir(dir)) && TypesMatch(dir, isDir, types)) {
            Tcl_ListObjAppendElement(nullptr, resultPtr, pathPtr);
        }
        return TCL_OK;
    }
    std::string canonical;
    std::string_view storeDir = Et_BuiltinCanonical(dir, canonical)
                                    ? std::string_view(canonical)
                                    : dir;
    /* The mount point lists the relative names, which have no prefix. */
    bool relativeRoot = storeDir.empty();
    std::string prefix = Folded(storeDir);
    if (!relativeRoot && (prefix.empty() || prefix.back() != '/')) {
        prefix += '/';
    }
#ifdef _WIN32
    const int noCase = 1;
#else
    const int noCase = 0;
#endif
    std::set<std::string> seen;
    Et_BuiltinForEach([&](std::string_view name, bool isDir) {
        if (relativeRoot) {
            if (name.empty() || name[0] == '/' || name[0] == '\\'
                || (name.size() >= 2 && name[1] == ':')) {
                return;
            }
        } else if (name.size() <= prefix.size()
                   || !FoldedPrefix(name, prefix)) {
            return;
        }
        std::string_view tail = name.substr(prefix.size());
        if (tail.find_first_of("/\\") != std::string_view::npos) {
            return;
        }
        std::string tailText(tail);
        if (tailText[0] == '.' && pattern[0] != '.') {
            return;
        }
        if (!Tcl_StringCaseMatch(tailText.c_str(), pattern, noCase)
            || !TypesMatch(name, isDir, types)
            || !seen.insert(Folded(tail)).second) {
            return;
        }
        Tcl_Obj *tailObj = Tcl_NewStringObj(tailText.data(),
                                            static_cast<int>(tailText.size()));
        Tcl_IncrRefCount(tailObj);
        Tcl_Obj *joined = Tcl_FSJoinToPath(pathPtr, 1, &tailObj);
        Tcl_ListObjAppendElement(nullptr, resultPtr, joined);
        Tcl_DecrRefCount(tailObj);
    });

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
        reinterpret_cast<void *>(Et_BuiltinLoadFile)),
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
