/*
 * launcher.h --
 *
 *	The launcher role: the probe of the running executable and the
 *	record walk that loads a wrapped executable's files into the store
 *	(records.cpp), and the launch itself, run natively at start-up: the
 *	mount point, the package search and the main script (launch.cpp).
 *	The wrapping tool's start-up script measures files with the walk's
 *	command; ::stowcask::iswrapped is the probe for applications.
 */

#ifndef STOWCASK_LAUNCHER_H
#define STOWCASK_LAUNCHER_H

#include "common/tclhelp.h"

#include <tcl.h>

/* Start-up's probe of the running executable; *wrapped: it carries attachments. */
int Et_ProbeOwnFile(Tcl_Interp *interp, Tcl_Obj *path, bool *wrapped);

/* The launcher's walk of the running executable, after the probe found it wrapped. */
int Et_WalkOwnFile(Tcl_Interp *interp, const char *where,
                   tclhelp::ObjRef *mainName, Tcl_WideInt *stubSize);

/* The launcher role: walk, mount, package search, main script; ends the process. */
[[noreturn]] void Et_Launch(Tcl_Interp *interp, Tcl_Obj *execName);

int Et_WalkCmd(void *clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[]);
int Et_ProbeCmd(void *clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const objv[]);
int Et_CloseExeCmd(void *clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]);
int Et_IsWrappedCmd(void *clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]);

#endif /* STOWCASK_LAUNCHER_H */
