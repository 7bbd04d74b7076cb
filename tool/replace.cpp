/*
 * replace.cpp --
 *
 *	"_stowcask_replace from to": the last step of the wrapping tool and
 *	of ::stowcask::pkgfilecopy, which moves a finished temporary file
 *	over its target in one step of the system (Et_ReplaceFile, in
 *	common/replace.h, which says why Tcl's "file rename -force" is not
 *	used), replacing an older file.
 */

#include "tool/tool.h"

#include "common/replace.h"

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
    Et_ReplaceResult result = Et_ReplaceFile(
        static_cast<const Et_NativeChar *>(from),
        static_cast<const Et_NativeChar *>(to));
    switch (result.outcome) {
    case Et_ReplaceOutcome::Done: return TCL_OK;
    case Et_ReplaceOutcome::InUse:
        Tcl_SetErrorCode(interp, "STOWCASK", "INUSE", nullptr);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(Et_InUseMessage, -1));
        return TCL_ERROR;
    case Et_ReplaceOutcome::Failed: break;
    }
    Et_ReplaceErrno(result.error);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_PosixError(interp), -1));
    return TCL_ERROR;
}
