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

/* Build-time constants. */
inline constexpr const char *Et_Version = "3.11b1";
inline constexpr const char *Et_ExtName = "tclsh";
inline constexpr const char *Et_StartupScript = "tclsh/stowcaskTCLSH.tcl";

int Et_StartInterp(Tcl_Interp *interp);
int Et_RegisterPackages(Tcl_Interp *interp);

/*
 * Installs the store (filesystem, fold table, compiled-in files), resets
 * the encodings to those the store holds, and creates Et_NewBuiltinFile
 * and the replacement source. The first steps of Et_StartInterp; tests
 * call it on interpreters of their own.
 */
void Et_InstallStore(Tcl_Interp *interp);

#endif /* STOWCASK_STARTUP_H */
