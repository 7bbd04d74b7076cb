/*
 * replace_unix.cpp --
 *
 *	The replace-into-place step on POSIX systems: rename(2), which
 *	replaces the target in one step.
 */

#include "tool/platform.h"

#include <cstdio>

int EtpReplaceFile(Tcl_Interp *interp, const void *from, const void *to)
{
    if (std::rename(static_cast<const char *>(from),
                    static_cast<const char *>(to))
        == 0) {
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_PosixError(interp), -1));
    return TCL_ERROR;
}
