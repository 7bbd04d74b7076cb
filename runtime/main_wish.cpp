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

#include "process/process.h"

#include <tk.h>

#include <cstdlib>
#include <string>

namespace {

#ifdef _WIN32
/*
 * A Windows GUI program has no standard error of its own: the report goes
 * to a message box, and to standard error when one was attached.
 */
constexpr const char *MessageBoxScript = R"tcl(
proc Et_MessageBox {title text} {
    catch {puts stderr $text}
    catch {wm withdraw .}
    tk_messageBox -icon error -title $title -message $text -type ok
}
)tcl";
#endif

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
    if (Tk_Init(interp) == TCL_ERROR) {
        return TCL_ERROR;
    }
    Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
#ifdef _WIN32
    Tcl_Eval(interp, MessageBoxScript);
#endif
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/*
 * The application initialisation procedure handed to Tk_Main. Only the
 * shell role returns from Et_StartInterp; on Windows it then gets Tk's
 * console window, as wish does, which is where standard input, output
 * and error of a GUI program go.
 */
int WishAppInit(Tcl_Interp *interp)
{
    if (Et_StartInterp(interp) != TCL_OK) {
        return TCL_ERROR;
    }
#ifdef _WIN32
    if (Tk_CreateConsoleWindow(interp) == TCL_ERROR) {
        return TCL_ERROR;
    }
#endif
    return TCL_OK;
}

} // namespace

#ifdef _WIN32
/* Tk's main loop on UTF-16 arguments; tk.h declares it for UNICODE builds only. */
extern "C" void Tk_MainExW(int argc, wchar_t **argv,
                           Tcl_AppInitProc *appInitProc, Tcl_Interp *interp);

/*
 * The wide entry point (-municode), as the console runtime's: every
 * character of the command line arrives as typed.
 */
int wmain(int argc, wchar_t **argv)
{
    static std::wstring libraryEnv = [] {
        std::string dir(Et_LibraryDir);
        return L"TCL_LIBRARY=" + std::wstring(dir.begin(), dir.end());
    }();
    _wputenv(libraryEnv.data());
    Et_SetCommandLine(argc, argv);
    Et_ExtraInit = InitTk;
    Tk_MainExW(argc, argv, WishAppInit, Tcl_CreateInterp());
    return 0;
}

#else

int main(int argc, char **argv)
{
    /* Replace any inherited value before the interpreter exists. */
    static std::string libraryEnv = std::string("TCL_LIBRARY=") + Et_LibraryDir;
    putenv(libraryEnv.data());
    Et_SetCommandLine(argc, argv);
    Et_ExtraInit = InitTk;
    Tk_Main(argc, argv, WishAppInit);
    return 0;
}

#endif
