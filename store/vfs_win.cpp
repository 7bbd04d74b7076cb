/*
 * vfs_win.cpp --
 *
 *	The host procedures of the store's file system on Windows (host.h):
 *	names are in UTF-16 and compare with letter case ignored,
 *	directories list neither "." nor "..", and a status record has no
 *	owner to set.
 */

#include "store/host.h"

#include "common/tclhelp_win.h"

#include <cerrno>
#include <cstdlib>

#include <direct.h>
#include <windows.h>

const bool Et_HostNamesFoldCase = true;
const bool Et_HostListsDotEntries = false;

int Et_HostChdir(const char *path)
{
    if (!SetCurrentDirectoryW(tclhelp::ToWide(path).c_str())) {
        Tcl_SetErrno(ENOENT);
        return -1;
    }
    return 0;
}

bool Et_HostCwd(std::string &out)
{
    wchar_t *wide = _wgetcwd(nullptr, 0);
    if (wide == nullptr) {
        return false;
    }
    out = tclhelp::FromWide(wide);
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
