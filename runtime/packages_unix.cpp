/*
 * packages_unix.cpp --
 *
 *	The system's statically linked extensions on POSIX systems: none.
 */

#include "runtime/runtime.h"

int EtpRegisterSystemPackages(Tcl_Interp *) { return TCL_OK; }
