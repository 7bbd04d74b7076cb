/*
 * replace.cpp --
 *
 *	"_stowcask_replace from to": the wrapping tool's last step, which
 *	moves its finished temporary file over the output in one step of
 *	the system, replacing an older output.
 *
 *	On Windows this is MoveFileExW with MOVEFILE_REPLACE_EXISTING. Tcl's
 *	"file rename -force" instead moves an existing target aside under a
 *	temporary name, moves the file in and then deletes the old one; an
 *	old output that is still running cannot be deleted, and stays behind
 *	under that temporary name. Here an output in use is refused, and
 *	said to be in use, with nothing changed. Elsewhere it is rename(2).
 */

#include "tool/tool.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>

/* Tcl's mapping of a Windows error code onto errno. */
extern "C" void TclWinConvertError(DWORD errCode);
#endif

namespace {

#ifdef _WIN32
/* How often, and how far apart, a refused replacement is tried. */
constexpr int ReplaceAttempts = 20;
constexpr DWORD ReplacePauseMs = 25;

/*
 * Whether a failed replacement of the file "to" failed because the file
 * is in use: a running program (its image is mapped) or an open handle
 * that does not share deletion. The system reports some of these as
 * "access denied", like a plain lack of permission; the file is then
 * asked for deletion access to tell the two apart.
 */
bool InUse(DWORD error, const wchar_t *to)
{
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return true;
    case ERROR_ACCESS_DENIED: break;
    default: return false;
    }
    HANDLE handle = CreateFileW(
        to, DELETE | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    DWORD openError = GetLastError();
    return openError == ERROR_SHARING_VIOLATION
           || openError == ERROR_LOCK_VIOLATION
           || openError == ERROR_USER_MAPPED_FILE;
}
#endif

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_ReplaceCmd --
 *
 *	"_stowcask_replace from to": moves the file "from" to "to",
 *	replacing a file "to" in one step.
 *
 * Results:
 *	TCL_OK with an empty result; TCL_ERROR with the reason as result:
 *	"it is in use by a running program or another process" with the
 *	error code {STOWCASK INUSE} when "to" is in use (Windows), else the
 *	system's reason ("permission denied", ...) with a POSIX error code.
 *
 * Side effects:
 *	Moves the file. When it fails, both files are as they were. On
 *	Windows a refusal may be tried again for up to half a second.
 *
 *----------------------------------------------------------------------
 */

int Et_ReplaceCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "from to");
        return TCL_ERROR;
    }
    const void *from = Tcl_FSGetNativePath(objv[1]);
    const void *to = Tcl_FSGetNativePath(objv[2]);
    if (from == nullptr || to == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("no such file or directory", -1));
        return TCL_ERROR;
    }
#ifdef _WIN32
    const wchar_t *wideFrom = static_cast<const wchar_t *>(from);
    const wchar_t *wideTo = static_cast<const wchar_t *>(to);
    /*
     * Another tool replacing the same output at this moment holds it for
     * deletion, and the system says "access denied" while it does; such
     * a refusal is tried again a few times before it counts.
     */
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < ReplaceAttempts; attempt++) {
        if (attempt > 0) {
            Sleep(ReplacePauseMs);
        }
        if (MoveFileExW(wideFrom, wideTo,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return TCL_OK;
        }
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            break;
        }
    }
    if (InUse(error, wideTo)) {
        Tcl_SetErrorCode(interp, "STOWCASK", "INUSE", nullptr);
        Tcl_SetObjResult(
            interp,
            Tcl_NewStringObj(
                "it is in use by a running program or another process", -1));
        return TCL_ERROR;
    }
    TclWinConvertError(error);
#else
    if (std::rename(static_cast<const char *>(from),
                    static_cast<const char *>(to))
        == 0) {
        return TCL_OK;
    }
#endif
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_PosixError(interp), -1));
    return TCL_ERROR;
}
