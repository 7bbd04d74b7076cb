/*
 * vfs_unix.cpp --
 *
 *	The host procedures of the store's file system on Unix (host.h):
 *	names are case-sensitive and in the system encoding, directories
 *	list "." and "..", and there are no drive letters.
 */

#include "store/host.h"

#include <cerrno>

#include <unistd.h>

const bool Et_HostNamesFoldCase = false;
const bool Et_HostListsDotEntries = true;

int Et_HostChdir(const char *path)
{
    Tcl_DString native;
    Tcl_UtfToExternalDString(nullptr, path, -1, &native);
    int result = chdir(Tcl_DStringValue(&native));
    if (result != 0) {
        Tcl_SetErrno(errno);
    }
    Tcl_DStringFree(&native);
    return result;
}

bool Et_HostCwd(std::string &out)
{
    char native[4096];
    if (getcwd(native, sizeof native) == nullptr) {
        return false;
    }
    out.assign(native);
    bool ascii = true;
    for (char c : out) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (!ascii) {
        /* Only text beyond ASCII differs in the system encoding. */
        Tcl_DString ds;
        Tcl_ExternalToUtfDString(nullptr, native, -1, &ds);
        out.assign(Tcl_DStringValue(&ds),
                   static_cast<size_t>(Tcl_DStringLength(&ds)));
        Tcl_DStringFree(&ds);
    }
    return true;
}

bool Et_HostHasDriveC() { return false; }

void Et_HostSetOwner(Tcl_StatBuf *statPtr)
{
    statPtr->st_uid = geteuid();
    statPtr->st_gid = getegid();
}
