/*
 * winres_cmd.h --
 *
 *	The resource rewrite as a command of the start-up script, for the
 *	wrapping tool: _stowcask_peresources, and the copy of a signed
 *	stub without its signature: _stowcask_peunsigned.
 */

#ifndef STOWCASK_WINRES_CMD_H
#define STOWCASK_WINRES_CMD_H

#include <tcl.h>

int Et_PeResourcesCmd(void *clientData, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const objv[]);
int Et_PeUnsignedCmd(void *clientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[]);

#endif /* STOWCASK_WINRES_CMD_H */
