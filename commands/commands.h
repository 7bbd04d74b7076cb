/*
 * commands.h --
 *
 *	The native commands of the ::stowcask namespace. Start-up creates
 *	them from its native command table.
 */

#ifndef STOWCASK_COMMANDS_H
#define STOWCASK_COMMANDS_H

#include <tcl.h>

#include "common/tclengine.h"

#include <cstddef>

int Et_SpecialDirCmd(void *clientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[]);
int Et_ShortcutCmd(void *clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]);
int Et_DecryptCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]);
int Et_EncryptCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]);

/*
 * The scrambler's transform, in place: each byte combined with the key byte
 * of its offset. Applying it twice gives the bytes back.
 */
void Et_Scramble(unsigned char *bytes, size_t length);

#endif /* STOWCASK_COMMANDS_H */
