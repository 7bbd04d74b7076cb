/*
 * commands.h --
 *
 *	The native commands of the ::stowcask namespace. Start-up creates
 *	them from its native command table.
 */

#ifndef STOWCASK_COMMANDS_H
#define STOWCASK_COMMANDS_H

#include <tcl.h>

int Et_SpecialDirCmd(void *clientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[]);
int Et_ShortcutCmd(void *clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]);
int Et_DecryptCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]);
int Et_EncryptCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]);

#endif /* STOWCASK_COMMANDS_H */
