/*
 * load.cpp --
 *
 *	The load procedure of the store's file system: the flow that both
 *	platforms share. The host's part (Et_HostPrepareLoad) makes a
 *	built-in library loadable by a host path; Tcl's own loader then
 *	loads that path, so that Tcl keeps its load handle, its init and
 *	unload procedures and its error messages as for any file.
 */

#include "store/load.h"

#include <cerrno>

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinLoadFile --
 *
 *	Loads a built-in library through the path the host's part made for
 *	it. Names that are not built-in files are left to Tcl (EXDEV), and
 *	so is a library the host's part cannot serve in its way.
 *
 * Results:
 *	TCL_OK with Tcl's load handle and no unload procedure of the
 *	store's own, or TCL_ERROR with a message naming what could not be
 *	loaded.
 *
 * Side effects:
 *	What the host's part held for the load is released once Tcl has
 *	loaded the library (its own handle keeps it loaded).
 *
 *----------------------------------------------------------------------
 */

int Et_BuiltinLoadFile(Tcl_Interp *interp, Tcl_Obj *pathPtr,
                       Tcl_LoadHandle *handlePtr,
                       Tcl_FSUnloadFileProc **unloadProcPtr, int flags)
{
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(pathPtr, &length);
    const BuiltinFile *f = Et_BuiltinLookup(
        std::string_view(text, static_cast<size_t>(length)));
    if (f == nullptr) {
        Tcl_SetErrno(EXDEV);
        return TCL_ERROR;
    }
    *unloadProcPtr = nullptr;
    HostLoadError error;
    std::unique_ptr<HostLoad> prepared = Et_HostPrepareLoad(f, text, error);
    if (prepared == nullptr) {
        if (error.message.empty()) {
            Tcl_SetErrno(EXDEV);
            return TCL_ERROR;
        }
        if (interp != nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj(error.message.c_str(), -1));
        }
        Tcl_SetErrno(error.code);
        return TCL_ERROR;
    }
    Tcl_Obj *hostPath = Tcl_NewStringObj(prepared->path().c_str(), -1);
    Tcl_IncrRefCount(hostPath);
    int code = Tcl_LoadFile(interp, hostPath, nullptr, flags, nullptr,
                            handlePtr);
    Tcl_DecrRefCount(hostPath);
    if (code != TCL_OK) {
        Tcl_SetErrno(ENOEXEC);
    }
    return code;
}
