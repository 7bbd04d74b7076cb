/*
 * vfs_win.cpp --
 *
 *	The host procedures of the store's file system on Windows (host.h):
 *	names are in UTF-16 and compare with letter case ignored,
 *	directories list neither "." nor "..", and a status record has no
 *	owner to set.
 */

#include "store/host.h"

#include <cerrno>
#include <cstdlib>

#include <direct.h>
#include <windows.h>

const bool Et_HostNamesFoldCase = true;
const bool Et_HostListsDotEntries = false;

int Et_HostChdir(const char *path)
{
    Tcl_DString native;
    Tcl_WinUtfToTChar(path, -1, &native);
    int result = SetCurrentDirectoryW(
                     reinterpret_cast<const WCHAR *>(Tcl_DStringValue(&native)))
                     ? 0
                     : -1;
    if (result != 0) {
        Tcl_SetErrno(ENOENT);
    }
    Tcl_DStringFree(&native);
    return result;
}

bool Et_HostCwd(std::string &out)
{
    wchar_t *wide = _wgetcwd(nullptr, 0);
    if (wide == nullptr) {
        return false;
    }
    Tcl_DString ds;
    Tcl_WinTCharToUtf(reinterpret_cast<const TCHAR *>(wide), -1, &ds);
    out.assign(Tcl_DStringValue(&ds),
               static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    free(wide);
    return true;
}

bool Et_HostHasDriveC()
{
    /* Tcl asks for the volumes whenever it classifies a path. */
    static const bool hasDriveC = (GetLogicalDrives() & (1u << ('C' - 'A')))
                                  != 0;
    return hasDriveC;
}

void Et_HostSetOwner(Tcl_StatBuf *) {}
