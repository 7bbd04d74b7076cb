/*
 * packages_win.cpp --
 *
 *	The system's statically linked extensions on Windows: Tcl's registry
 *	and dde packages, initialised in the interpreter and registered for
 *	"package require" (and for "load {} Registry" in other interpreters).
 */

#include "runtime/runtime.h"

extern "C" {
int Registry_Init(Tcl_Interp *interp);
int Dde_Init(Tcl_Interp *interp);
}

int EtpRegisterSystemPackages(Tcl_Interp *interp)
{
    if (Registry_Init(interp) == TCL_ERROR) {
        return TCL_ERROR;
    }
    Tcl_StaticPackage(interp, "Registry", Registry_Init, nullptr);
    if (Dde_Init(interp) == TCL_ERROR) {
        return TCL_ERROR;
    }
    Tcl_StaticPackage(interp, "Dde", Dde_Init, nullptr);
    return TCL_OK;
}
