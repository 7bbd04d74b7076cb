/*
 * replace_win.cpp --
 *
 *	The replace-into-place step on Windows: MoveFileExW with
 *	MOVEFILE_REPLACE_EXISTING, a refusal tried again for a moment, and an
 *	output in use told from a plain lack of permission.
 */

#include "tool/platform.h"

#include <windows.h>

/* Tcl's mapping of a Windows error code onto errno. */
extern "C" void TclWinConvertError(DWORD errCode);

namespace {

/*
 * How long, and how often, a refused replacement is tried: within half a
 * second, a pause before each try but the first.
 */
constexpr DWORD ReplaceWaitMs = 500;
constexpr DWORD ReplacePauseMs = 25;
constexpr int ReplaceAttempts = ReplaceWaitMs / ReplacePauseMs;
static_assert((ReplaceAttempts - 1) * ReplacePauseMs <= ReplaceWaitMs,
              "the pauses between the tries stay within the wait");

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
} // namespace

int EtpReplaceFile(Tcl_Interp *interp, const void *from, const void *to)
{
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
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_PosixError(interp), -1));
    return TCL_ERROR;
}
