/*
 * replace.cpp --
 *
 *	"_stowcask_replace from to": the wrapping tool's last step, which
 *	moves its finished temporary file over the output in one step of
 *	the system, replacing an older output.
 *
 *	The move is the platform's (replace_unix.cpp, replace_win.cpp).
 *	On Windows it is MoveFileExW with MOVEFILE_REPLACE_EXISTING. Tcl's
 *	"file rename -force" instead moves an existing target aside under a
 *	temporary name, moves the file in and then deletes the old one; an
 *	old output that is still running cannot be deleted, and stays behind
 *	under that temporary name. Here an output in use is refused, and
 *	said to be in use, with nothing changed. Elsewhere it is rename(2).
 */

#include "tool/tool.h"

#include "tool/platform.h"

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
    return EtpReplaceFile(interp, from, to);
}
