/*
 * startup.h --
 *
 *	Start-up of the runtime: the library directory, the application
 *	initialisation procedure handed to Tcl_Main, and the package step.
 */

#ifndef STOWCASK_STARTUP_H
#define STOWCASK_STARTUP_H

#include "identity.h"

#include <tcl.h>

int Et_StartInterp(Tcl_Interp *interp);

/* Reports an error that escaped start-up and ends the process, status 1. */
[[noreturn]] void Et_FailStartup(Tcl_Interp *interp);

/* The process around the interpreter (launch.cpp). */
#ifdef _WIN32
void Et_SetCommandLine(int argc, wchar_t **argv); /* UTF-16, from wmain */
#else
void Et_SetCommandLine(int argc, char **argv);
#endif
void Et_FindOwnExecutable();
bool Et_OwnFileUnknown();
Tcl_Channel Et_OpenOwnFile(Tcl_Interp *interp, Tcl_Obj *path);
void Et_RunLaunch(Tcl_Interp *interp);
void Et_ChooseScriptEncoding(void);

/* The start-up script's own commands. */
int Et_CmdLineCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]);
int Et_LaunchCmd(void *clientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const objv[]);
int Et_OpenExeCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]);
int Et_MountCmd(void *clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const objv[]);
int Et_PackagePathCmd(void *clientData, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const objv[]);
int Et_IsattyCmd(void *clientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const objv[]);
int Et_RemoveOnSignalCmd(void *clientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[]);
int Et_ReplaceCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]);
int Et_ScanCmd(void *clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[]);
int Et_StatCmd(void *clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[]);
int Et_TextCmd(void *clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[]);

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
