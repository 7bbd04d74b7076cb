/*
 * wish.h --
 *
 *	What the GUI runtime (main_wish.cpp) asks of the system once Tk is
 *	there, one function each, defined once per platform: wish_unix.cpp
 *	and wish_win.cpp, linked into the GUI runtime alone (they call Tk).
 */

#ifndef STOWCASK_RUNTIME_WISH_H
#define STOWCASK_RUNTIME_WISH_H

#include <tcl.h>

/*
 * Run after Tk_Init: defines Et_MessageBox where a GUI program has no
 * standard error of its own (Windows), which the start-up error reporter
 * then uses.
 */
void EtpInitTkSystem(Tcl_Interp *interp);

/*
 * Run when the shell role gets control: gives it the console a GUI
 * program's standard channels go to (Tk's console window on Windows, as
 * wish does; the terminal elsewhere).
 */
int EtpShellConsole(Tcl_Interp *interp);

#endif /* STOWCASK_RUNTIME_WISH_H */
