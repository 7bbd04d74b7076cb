/*
 * tool.h --
 *
 *	The wrapping tool's native commands, which its scripts
 *	(stowcaskWRAP.tcl, stowcaskINSPECT.tcl) call: the table of the files
 *	to wrap and its steps (fileset.cpp), over the directory scan and the
 *	text classification (scan.cpp, scan.h), the archive encoder and reader
 *	(archivecmd.cpp), the reading of a file to wrap (slurp.cpp), the
 *	replace-into-place step (replace.cpp), the removal of a temporary
 *	output on a signal (cleanup.cpp), --extract's writer (extract.cpp),
 *	the Windows resource rewrite (peresources.cpp), the list-file
 *	reader (listfile.cpp) and the targets it wraps for (targetcmd.cpp).
 *	Their platform back ends are named *_unix.cpp and *_win.cpp
 *	(platform.h).
 */

#ifndef STOWCASK_TOOL_H
#define STOWCASK_TOOL_H

#include <tcl.h>

int Et_FilesCmd(void *clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const objv[]);
int Et_StatCmd(void *clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[]);
int Et_TextCmd(void *clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[]);
int Et_ArchiveCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]);
int Et_ReplaceCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]);
int Et_RemoveOnSignalCmd(void *clientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[]);
int Et_ExtractFilesCmd(void *clientData, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const objv[]);
int Et_PeResourcesCmd(void *clientData, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const objv[]);
int Et_PeUnsignedCmd(void *clientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[]);
int Et_ReadListCmd(void *clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]);
int Et_TargetCmd(void *clientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const objv[]);

/* The bytes of a file (a byte array in the interpreter's result). */
int Et_SlurpFile(Tcl_Interp *interp, Tcl_Obj *path);

#endif /* STOWCASK_TOOL_H */
