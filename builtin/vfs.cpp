/*
 * vfs.cpp --
 *
 *	Makes the built-in store visible to Tcl as a virtual filesystem. The
 *	store claims every path whose text, as given, names a built-in file
 *	or a directory implied by the built-in names; Tcl then asks it for
 *	status, access, opening and directory listing, ahead of the host.
 *	The volume "C:/" is announced so that names under the library
 *	directory count as absolute on every platform and survive
 *	"file normalize" unchanged.
 */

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

extern "C" int BuiltinPathInFilesystem(Tcl_Obj *pathPtr, void **)
{
    std::string_view name = PathText(pathPtr);
    if (Et_BuiltinLookup(name) != nullptr || Et_BuiltinIsDir(name)) {
        return TCL_OK;
    }
    return -1;
}

extern "C" int BuiltinFsStat(Tcl_Obj *pathPtr, Tcl_StatBuf *statPtr)
{
    int result = Et_BuiltinStat(Tcl_GetString(pathPtr), statPtr);
    if (result != 0) {
        Tcl_SetErrno(ENOENT);
    }
    return result;
}

extern "C" int BuiltinFsAccess(Tcl_Obj *pathPtr, int mode)
{
    int result = Et_BuiltinAccess(Tcl_GetString(pathPtr), mode);
    if (result != 0) {
        result = HostAccess(pathPtr, mode);
    }
    return result;
}

extern "C" Tcl_Channel BuiltinFsOpen(Tcl_Interp *interp, Tcl_Obj *pathPtr,
                                     int, int permissions)
{
    const char *name = Tcl_GetString(pathPtr);
    Tcl_Channel chan = Et_BuiltinOpen(interp, name, nullptr, permissions);
    if (chan == nullptr) {
        /* The path is a directory of the store. */
        Tcl_SetErrno(EISDIR);
        if (interp) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "couldn't open \"%s\": %s", name, Tcl_PosixError(interp)));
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
                ? name : name.substr(slash + 1);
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

extern "C" int BuiltinFsMatchInDirectory(Tcl_Interp *, Tcl_Obj *resultPtr,
                                         Tcl_Obj *pathPtr,
                                         const char *pattern,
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
    std::string prefix = Folded(dir);
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
#ifdef _WIN32
    const int noCase = 1;
#else
    const int noCase = 0;
#endif
    std::set<std::string> seen;
    Et_BuiltinForEach([&](std::string_view name, bool isDir) {
        if (name.size() <= prefix.size()
                || Folded(name.substr(0, prefix.size())) != prefix) {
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
    return TCL_OK;
}

/*
 * Built-in files and the directories their names imply cannot be removed:
 * Tcl reports EROFS as "read-only file system".
 */
extern "C" int BuiltinFsDeleteFile(Tcl_Obj *)
{
    Tcl_SetErrno(EROFS);
    return -1;
}

extern "C" int BuiltinFsRemoveDirectory(Tcl_Obj *pathPtr, int,
                                        Tcl_Obj **errorPtr)
{
    *errorPtr = pathPtr;
    Tcl_IncrRefCount(pathPtr);
    Tcl_SetErrno(EROFS);
    return -1;
}

extern "C" Tcl_Obj *BuiltinFsListVolumes()
{
#ifdef _WIN32
    /*
     * Where the host has a drive C, the native filesystem lists it. Tcl
     * asks for the volumes whenever it classifies a path, so the host is
     * asked once.
     */
    static const bool hostHasDriveC =
            (GetLogicalDrives() & (1u << ('C' - 'A'))) != 0;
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
    nullptr,                    /* dup internal rep */
    nullptr,                    /* free internal rep */
    nullptr,                    /* internal to normalized */
    nullptr,                    /* create internal rep */
    nullptr,                    /* normalize path */
    nullptr,                    /* filesystem path type */
    nullptr,                    /* filesystem separator */
    BuiltinFsStat,
    BuiltinFsAccess,
    BuiltinFsOpen,
    BuiltinFsMatchInDirectory,
    nullptr,                    /* utime */
    nullptr,                    /* link */
    BuiltinFsListVolumes,
    nullptr,                    /* file attribute strings */
    nullptr,                    /* file attributes get */
    nullptr,                    /* file attributes set */
    nullptr,                    /* create directory */
    BuiltinFsRemoveDirectory,
    BuiltinFsDeleteFile,
    nullptr,                    /* copy file */
    nullptr,                    /* rename file */
    nullptr,                    /* copy directory */
    nullptr,                    /* lstat: Tcl falls back to stat */
    nullptr,                    /* load file: Tcl copies to a temporary file */
    nullptr,                    /* get cwd */
    nullptr,                    /* chdir */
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
 * Et_BuiltinClaims --
 *
 *	Tells whether Tcl gives a path to the store (a built-in file or a
 *	directory the built-in names imply).
 *
 *----------------------------------------------------------------------
 */

bool Et_BuiltinClaims(Tcl_Obj *pathPtr)
{
    return Tcl_FSGetFileSystemForPath(pathPtr) == &BuiltinFilesystem;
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

void Et_BuiltinMountsChanged()
{
    Tcl_FSMountsChanged(&BuiltinFilesystem);
}
