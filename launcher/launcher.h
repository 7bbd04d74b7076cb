/*
 * launcher.h --
 *
 *	The launcher role's native commands: the probe of the running
 *	executable and the record walk that loads a wrapped executable's
 *	files into the store (records.cpp), and the hand-over of the main
 *	script, the mount point and the package search (launch.cpp). The
 *	start-up script calls them; ::stowcask::iswrapped is the probe for
 *	applications.
 */

#ifndef STOWCASK_LAUNCHER_H
#define STOWCASK_LAUNCHER_H

#include <tcl.h>

/* Runs the main script handed over by _stowcask_launch; returns when none was. */
void Et_RunLaunch(Tcl_Interp *interp);

int Et_WalkCmd(void *clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[]);
int Et_ProbeCmd(void *clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const objv[]);
int Et_CloseExeCmd(void *clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]);
int Et_IsWrappedCmd(void *clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]);
int Et_LaunchCmd(void *clientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const objv[]);
int Et_MountCmd(void *clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const objv[]);
int Et_PackagePathCmd(void *clientData, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const objv[]);

#endif /* STOWCASK_LAUNCHER_H */
