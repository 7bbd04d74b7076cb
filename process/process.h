/*
 * process.h --
 *
 *	The process around the interpreter, which every role asks and none
 *	owns: the command line as the process got it, the running
 *	executable's own file, the shell's script encoding, and the end of
 *	the process when start-up fails. Below the roles, above the store.
 */

#ifndef STOWCASK_PROCESS_H
#define STOWCASK_PROCESS_H

#include <tcl.h>

/*
 * Keeps the arguments after the program name; called before Tcl_Main.
 * Each platform defines the one its process entry calls: the bytes of
 * main on POSIX systems, the UTF-16 text of wmain on Windows.
 */
void Et_SetCommandLine(int argc, char **argv);
void Et_SetCommandLine(int argc, wchar_t **argv);

/* Finds the running executable's own file, once, before the start-up script. */
void Et_FindOwnExecutable();

/* Whether the running executable's file could not be found at all. */
bool Et_OwnFileUnknown();

/* The running executable's path as Tcl names it, symbolic links followed;
 * NULL with a message in interp for a loop of links. */
Tcl_Obj *Et_OwnExecutablePath(Tcl_Interp *interp);

/* The process's arguments after the program name, as a new list. */
Tcl_Obj *Et_CommandLineArgs();

/* Opens a file for reading; the running executable's by the system's own path. */
Tcl_Channel Et_OpenOwnFile(Tcl_Interp *interp, Tcl_Obj *path);

/* Reads the shell's script file as UTF-8 when its bytes are UTF-8. */
void Et_ChooseScriptEncoding(void);

/* Reports an error that escaped start-up and ends the process, status 1. */
[[noreturn]] void Et_FailStartup(Tcl_Interp *interp);

/* The start-up script's commands of the process. */
int Et_CmdLineCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]);
int Et_OpenExeCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]);
int Et_IsattyCmd(void *clientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const objv[]);

#endif /* STOWCASK_PROCESS_H */
