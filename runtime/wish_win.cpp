/*
 * wish_win.cpp --
 *
 *	The GUI runtime on Windows: the start-up error report in a message
 *	box, and Tk's console window for the shell role.
 */

#include "runtime/wish.h"

#include "common/tclengine.h"

#include <tk.h>

namespace {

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

} // namespace

void EtpInitTkSystem(Tcl_Interp *interp)
{
    tclengine::Eval(interp, MessageBoxScript);
}

int EtpShellConsole(Tcl_Interp *interp)
{
    return Tk_CreateConsoleWindow(interp) == TCL_ERROR ? TCL_ERROR : TCL_OK;
}
