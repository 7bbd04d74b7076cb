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
 *
 *	What differs between hosts (changing directory, the current
 *	directory's name, letter case in names, owners) is asked of the
 *	host procedures of host.h, one file per platform (vfs_unix.cpp,
 *	vfs_win.cpp).
 */

#include "store/host.h"
#include "store/load.h"
#include "store/store.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr const char *VolumeName = "C:/";

std::string_view PathText(Tcl_Obj *pathPtr)
{
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(pathPtr, &length);
    return std::string_view(text, static_cast<size_t>(length));
}

/*
 * While set, the store claims no path in this thread, so that Tcl's calls
 * reach the host file system: for the host's side of a directory both
 * have, for the executable behind the mount point, and for creating
 * directories. Per thread: the command that sets it runs in one
 * interpreter, and the interpreters of other threads must keep seeing
 * the store meanwhile.
 */
thread_local bool hostOnly = false;

/* Runs fn(path) with the store out of the way, on a path object of the
 * same text that no earlier lookup tied to the store. */
template <typename Fn> auto OnHost(Tcl_Obj *pathPtr, Fn fn)
{
    Tcl_Size length;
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

/*
 * The host's answer to an access test (for write and execute bits, and
 * for the executable behind the mount point): Tcl's own, which on Windows
 * uses the wide calls that take any name and long paths.
 */
int HostAccess(Tcl_Obj *pathPtr, int mode)
{
    return OnHost(pathPtr, [&](Tcl_Obj *p) { return Tcl_FSAccess(p, mode); });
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
    if (!Et_HostCwd(cwd)) {
        return false;
    }
    while (cwd.size() > 1
           && FoldTable[static_cast<unsigned char>(cwd.back())] == '/') {
        cwd.pop_back();
    }
    if (cwd.size() != name.size()) {
        return false;
    }
    for (size_t i = 0; i < cwd.size(); i++) {
        bool same = Et_HostNamesFoldCase
                        ? FoldTable[static_cast<unsigned char>(cwd[i])]
                              == FoldTable[static_cast<unsigned char>(name[i])]
                        : cwd[i] == name[i];
        if (!same) {
            return false;
        }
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
            return normal != nullptr ? Et_HostChdir(Tcl_GetString(normal)) : -1;
        }
        Tcl_SetErrno(ENOTDIR);
        return -1;
    }
    Tcl_Obj *normal = Tcl_FSGetNormalizedPath(nullptr, pathPtr);
    if (normal == nullptr) {
        Tcl_SetErrno(ENOENT);
        return -1;
    }
    if (HostIsDir(pathPtr) && Et_HostChdir(Tcl_GetString(normal)) != 0) {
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
    const int noCase = Et_HostNamesFoldCase ? 1 : 0;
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
            || !seen.insert(Et_BuiltinFolded(tail)).second) {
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
        for (int h = 0; h < BUILTIN_CHAINS; h++) {
            for (const BuiltinFile *f = Et_BuiltinAddedFiles(h); f;
                 f = f->next) {
                std::string_view name = f->name;
                if (name.empty() || name[0] == '/' || name[0] == '\\'
                    || (name.size() >= 2 && name[1] == ':')
                    || name.size() <= prefix.size()
                    || !Et_BuiltinFoldedPrefix(name, prefix)) {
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
        std::string prefix = Et_BuiltinFolded(storeDir);
        if (prefix.back() != '/') {
            prefix += '/';
        }
        if (prefix[0] != '/' && !(prefix.size() >= 2 && prefix[1] == ':')) {
            listRelative(prefix);
        } else {
            Et_BuiltinForEach([&](std::string_view name, bool isDir) {
                if (name.size() <= prefix.size()
                    || !Et_BuiltinFoldedPrefix(name, prefix)) {
                    return;
                }
                std::string_view tail = name.substr(prefix.size());
                if (tail.find_first_of("/\\") == std::string_view::npos) {
                    offer(tail, isDir);
                }
            });
        }
    }
    if (Et_HostListsDotEntries && hidden && !HostIsDir(pathPtr)) {
        /* A directory lists itself and its parent, as the host's do. */
        offer(".", true);
        offer("..", true);
    }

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
        Tcl_Size count = 0;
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
                if (seen.insert(Et_BuiltinFolded(tail)).second) {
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

/*
 * The list of the store's volume, one per thread: Tcl asks for it whenever
 * it classifies a path, and a Tcl value must not be shared by the
 * interpreters of two threads (its reference count is no atomic). Made on
 * the thread's first call, unless the host lists the volume itself, and
 * released when Tcl ends the thread.
 */
thread_local bool volumeListMade = false;
thread_local Tcl_Obj *volumeList = nullptr;

void FreeVolumeList(void *)
{
    if (volumeList != nullptr) {
        Tcl_DecrRefCount(volumeList);
    }
    volumeList = nullptr;
    volumeListMade = false;
}

Tcl_Obj *BuiltinFsListVolumes()
{
    if (!volumeListMade) {
        volumeListMade = true;
        /* Where the host has a drive C, the native filesystem lists it. */
        if (!Et_HostHasDriveC()) {
            volumeList = Tcl_NewListObj(0, nullptr);
            Tcl_ListObjAppendElement(nullptr, volumeList,
                                     Tcl_NewStringObj(VolumeName, -1));
            Tcl_IncrRefCount(volumeList);
            Tcl_CreateThreadExitHandler(FreeVolumeList, nullptr);
        }
    }
    if (volumeList == nullptr) {
        return nullptr;
    }
    /* The caller releases one reference. */
    Tcl_IncrRefCount(volumeList);
    return volumeList;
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
    reinterpret_cast<Tcl_FSLoadFileProc *>(
        reinterpret_cast<void *>(Et_BuiltinLoadFile)),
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
 *	every interpreter of the process. Does nothing on later calls; a
 *	thread that calls it while another registers waits until the store
 *	is registered.
 *
 *----------------------------------------------------------------------
 */

void Et_BuiltinRegisterFilesystem()
{
    static Tcl_Mutex lock;
    static std::atomic<bool> registered{false};
    if (registered.load(std::memory_order_acquire)) {
        return;
    }
    Tcl_MutexLock(&lock);
    if (!registered.load(std::memory_order_relaxed)) {
        Tcl_FSRegister(nullptr, &BuiltinFilesystem);
        registered.store(true, std::memory_order_release);
    }
    Tcl_MutexUnlock(&lock);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinHostOnly --
 *
 *	Turns the store's claims off (true) or back on (false) in the
 *	calling thread, so that Tcl's file commands there act on the host
 *	alone meanwhile.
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
