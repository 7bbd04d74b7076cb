/*
 * startup.h --
 *
 *	Start-up of the runtime: the library directory, the application
 *	initialisation procedure handed to Tcl_Main, and the package step.
 */

#ifndef STOWCASK_STARTUP_H
#define STOWCASK_STARTUP_H

#include <tcl.h>

/* Where the store holds Tcl's script library: a name, not a host place. */
inline constexpr const char *Et_LibraryDir = "C:/TCL/lib/tcl8.3";

/* Where the GUI runtime's store holds Tk's script library. */
inline constexpr const char *Et_TkLibraryDir = "C:/TCL/lib/tk8.3";

/* Build-time constants. */
inline constexpr const char *Et_Version = "3.11b1";
inline constexpr const char *Et_ExtName = "tclsh";
inline constexpr const char *Et_StartupScript = "tclsh/stowcaskTCLSH.tcl";

int Et_StartInterp(Tcl_Interp *interp);

/*
 * Initialisation of a runtime built on this one (the GUI runtime sets it
 * to initialise Tk), run by Et_StartInterp after the packages and before
 * the start-up script; a TCL_ERROR takes the failure path. None in the
 * console runtime.
 */
extern Tcl_AppInitProc *Et_ExtraInit;

int Et_RegisterPackages(Tcl_Interp *interp);

/*
 * Installs the store (filesystem, fold table, compiled-in files), resets
 * the encodings to those the store holds, and creates Et_NewBuiltinFile
 * and the replacement source. The first steps of Et_StartInterp; tests
 * call it on interpreters of their own.
 */
void Et_InstallStore(Tcl_Interp *interp);

#endif /* STOWCASK_STARTUP_H */
