/*
 * walk.h --
 *
 *	The archive commands: the record walk and the probe of the start-up
 *	script, ::stowcask::iswrapped, and the wrapping tool's encoder.
 */

#ifndef STOWCASK_WALK_H
#define STOWCASK_WALK_H

#include <tcl.h>

int Et_WalkCmd(void *clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[]);
int Et_ProbeCmd(void *clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const objv[]);
int Et_CloseExeCmd(void *clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]);
int Et_IsWrappedCmd(void *clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]);
int Et_ArchiveCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]);

int Et_IsWrappedCmd(void *clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]);

#endif /* STOWCASK_WALK_H */
