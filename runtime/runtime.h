/*
 * runtime.h --
 *
 *	Start-up of the runtime, the top layer: the application
 *	initialisation procedure that the process entry (main.cpp,
 *	main_wish.cpp) hands to Tcl's main loop, which installs the store,
 *	creates every layer's commands and runs the start-up script that
 *	chooses the role; and the package step.
 */

#ifndef STOWCASK_RUNTIME_H
#define STOWCASK_RUNTIME_H

#include "identity.h"

#include <tcl.h>

int Et_StartInterp(Tcl_Interp *interp);

/*
 * The first step of the process entry, before the interpreter exists:
 * sets TCL_LIBRARY to the store's copy of Tcl's library (replacing any
 * inherited value) and keeps the command line (Et_SetCommandLine). Each
 * platform defines the one its entry calls (entry_unix.cpp: main's bytes;
 * entry_win.cpp: wmain's UTF-16).
 */
void EtpPrepareProcess(int argc, char **argv);
void EtpPrepareProcess(int argc, wchar_t **argv);

/*
 * Initialisation of a runtime built on this one (the GUI runtime sets it
 * to initialise Tk), run by Et_StartInterp after the packages and before
 * the start-up script; a TCL_ERROR takes the failure path. None in the
 * console runtime.
 */
extern Tcl_AppInitProc *Et_ExtraInit;

int Et_RegisterPackages(Tcl_Interp *interp);

/*
 * Initialises and registers the system's statically linked extensions:
 * registry and dde on Windows (packages_win.cpp), none elsewhere
 * (packages_unix.cpp). TCL_ERROR when one fails, its message in the
 * interpreter result.
 */
int EtpRegisterSystemPackages(Tcl_Interp *interp);

/*
 * Installs the store (filesystem, fold table, compiled-in files), resets
 * the encodings to those the store holds, and creates Et_NewBuiltinFile
 * and the replacement source. The first steps of Et_StartInterp; tests
 * call it on interpreters of their own.
 */
void Et_InstallStore(Tcl_Interp *interp);

/*
 * Sources DIR/FILE (a library's start-up script in the store) at the
 * global level, as Tcl's own library searches do once they have found
 * it; the native stand-ins of Tcl's tclInit and Tk's tkInit. Returns the
 * code of the evaluation.
 */
int Et_SourceLibraryScript(Tcl_Interp *interp, const char *dir,
                           const char *file);

#endif /* STOWCASK_RUNTIME_H */
