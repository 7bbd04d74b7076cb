/*
 * wish_unix.cpp --
 *
 *	The GUI runtime on POSIX systems: standard error and the terminal
 *	serve as they do in the console runtime.
 */

#include "runtime/wish.h"

void EtpInitTkSystem(Tcl_Interp *) {}

int EtpShellConsole(Tcl_Interp *) { return TCL_OK; }
