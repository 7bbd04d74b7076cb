/*
 * load.h --
 *
 *	Loading the shared libraries (DLLs) of the built-in store: the load
 *	procedure of the store's virtual filesystem, one per platform
 *	(load_unix.cpp: from memory; load_win.cpp: from a verified per-user
 *	cache).
 */

#ifndef STOWCASK_STORE_LOAD_H
#define STOWCASK_STORE_LOAD_H

#include "store/store.h"

/*
 * Tcl's load procedure for a path claimed by the store. Names that are not
 * a built-in file, and built-in files that cannot be loaded this platform's
 * way, are left to Tcl with EXDEV (Tcl then copies and loads).
 */
int Et_BuiltinLoadFile(Tcl_Interp *interp, Tcl_Obj *pathPtr,
                       Tcl_LoadHandle *handlePtr,
                       Tcl_FSUnloadFileProc **unloadProcPtr, int flags);

#endif /* STOWCASK_STORE_LOAD_H */
