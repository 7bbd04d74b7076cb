/*
 * walk.h --
 *
 *	The native record walk of wrapped executables, used by the start-up
 *	script as the command _stowcask_walk.
 */

#ifndef STOWCASK_WALK_H
#define STOWCASK_WALK_H

#include <tcl.h>

int Et_WalkCmd(void *clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[]);

int Et_ProbeCmd(void *clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const objv[]);

int Et_IsWrappedCmd(void *clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]);

#endif /* STOWCASK_WALK_H */
