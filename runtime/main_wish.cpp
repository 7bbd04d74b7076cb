/*
 * main_wish.cpp --
 *
 *	Process entry of the GUI runtime stowcaskwish: the same runtime as
 *	stowcasktclsh (store, start-up script, roles, ::stowcask) with Tk
 *	initialised after Tcl. Tk's main loop drives it as it drives wish:
 *	in the shell role it runs the script file or reads commands, then
 *	serves the windows until the main window is destroyed; the launcher
 *	role enters the event loop itself after the main script (see
 *	Et_Launch).
 */

#include "runtime/runtime.h"

#include "runtime/wish.h"

#include "common/tclengine.h"

#include <tk.h>

namespace {

/*
 * Tk_Init's own tkInit procedure auto-loads tcl_findLibrary (reading the
 * library's autoload index and auto.tcl at every start) to look for
 * tk.tcl, and with tk_library set finds it there. Tk_Init calls a tkInit
 * command that exists instead of defining its own: this one deletes
 * itself and sources the store's tk.tcl at the global level, as
 * tcl_findLibrary does.
 */
int InitTkLibraryCmd(void *, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_DeleteCommand(interp, "tkInit");
    return Et_SourceLibraryScript(interp, Et_TkLibraryDir, "tk.tcl");
}

/*
 * Initialises Tk from the store: tk_library names the store's copy of
 * Tk's script library, so Tk finds tk.tcl, ttk and the message catalogues
 * there. env(TK_LIBRARY) says the same to the interpreters Tk is loaded
 * into later (Tk's console, a child's "package require Tk"). Run by
 * Et_StartInterp before the start-up script.
 */
int InitTk(Tcl_Interp *interp)
{
    Tcl_SetVar(interp, "tk_library", Et_TkLibraryDir, TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp, "env", "TK_LIBRARY", Et_TkLibraryDir, TCL_GLOBAL_ONLY);
    Tcl_CreateObjCommand(interp, "tkInit", InitTkLibraryCmd, nullptr, nullptr);
    int code = Tk_Init(interp);
    /* Still there when Tk stopped before its script (no display). */
    Tcl_DeleteCommand(interp, "tkInit");
    if (code == TCL_ERROR) {
        return TCL_ERROR;
    }
    Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
    EtpInitTkSystem(interp);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/*
 * The application initialisation procedure handed to Tk_Main. Only the
 * shell role returns from Et_StartInterp; it then gets the system's
 * console for a GUI program (EtpShellConsole).
 */
int WishAppInit(Tcl_Interp *interp)
{
    if (Et_StartInterp(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    return EtpShellConsole(interp);
}

} // namespace

#ifdef _WIN32
/* Tk's main loop on UTF-16 arguments; tk.h declares it for UNICODE builds only. */
extern "C" void Tk_MainExW(Tcl_Size argc, wchar_t **argv,
                           Tcl_AppInitProc *appInitProc, Tcl_Interp *interp);

/*
 * The wide entry point (-municode), as the console runtime's: every
 * character of the command line arrives as typed.
 */
int wmain(int argc, wchar_t **argv)
{
    EtpPrepareProcess(argc, argv);
    Et_ExtraInit = InitTk;
    Tk_MainExW(argc, argv, WishAppInit, Tcl_CreateInterp());
    return 0;
}

#else

int main(int argc, char **argv)
{
    EtpPrepareProcess(argc, argv);
    Et_ExtraInit = InitTk;
    Tk_Main(argc, argv, WishAppInit);
    return 0;
}

#endif
