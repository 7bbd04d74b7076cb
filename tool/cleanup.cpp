/*
 * cleanup.cpp --
 *
 *	Removal of the wrapping tool's temporary output when the process is
 *	interrupted: "_stowcask_removeonsignal path" names the file to remove
 *	should SIGINT, SIGTERM or SIGHUP (a console's Ctrl-C or close on
 *	Windows) end the process before the file has been renamed into place;
 *	an empty path cancels it. The handlers are the platform's
 *	(cleanup_unix.cpp, cleanup_win.cpp).
 */

#include "tool/tool.h"

#include "tool/platform.h"

/*
 *----------------------------------------------------------------------
 *
 * Et_RemoveOnSignalCmd --
 *
 *	"_stowcask_removeonsignal path": arms the removal of path on an
 *	interrupting signal, or disarms it for an empty path.
 *
 * Results:
 *	TCL_OK; TCL_ERROR for a path too long to keep.
 *
 *----------------------------------------------------------------------
 */

int Et_RemoveOnSignalCmd(void *, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "path");
        return TCL_ERROR;
    }
    if (!EtpArmRemoval(Tcl_GetString(objv[1]))) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("path too long", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}
