/*
 * replace_win.cpp --
 *
 *	Et_ReplaceFile on Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING,
 *	and a target in use told apart from a plain lack of permission.
 */

#include "common/replace.h"

#include "common/tclengine.h"

#include <windows.h>

namespace {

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

} // namespace

ReplaceResult Et_ReplaceFile(const wchar_t *from, const wchar_t *to)
{
    /*
     * Another process replacing the same file at this moment holds it for
     * deletion, and the system says "access denied" while it does; such
     * a refusal is tried again a few times before it counts.
     */
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < ReplaceAttempts; attempt++) {
        if (attempt > 0) {
            Sleep(ReplacePauseMs);
        }
        if (MoveFileExW(from, to,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return {ReplaceOutcome::Done, 0};
        }
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            break;
        }
    }
    return {InUse(error, to) ? ReplaceOutcome::InUse : ReplaceOutcome::Failed,
            error};
}

void Et_ReplaceErrno(unsigned long error)
{
    tclengine::SetErrnoFromWindows(error);
}
