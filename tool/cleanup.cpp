/*
 * cleanup.cpp --
 *
 *	Removal of the wrapping tool's temporary output when the process is
 *	interrupted: "_stowcask_removeonsignal path" names the file to remove
 *	should SIGINT, SIGTERM or SIGHUP (a console's Ctrl-C or close on
 *	Windows) end the process before the file has been renamed into place;
 *	an empty path cancels it.
 */

#include "tool/tool.h"

#include "common/tclhelp.h"

#include <csignal>
#include <cstring>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

/*
 * The path, in the system's own form (UTF-16 on Windows, the system
 * encoding elsewhere), kept in static storage so that the signal handler
 * reads it without allocating. Empty: nothing to remove.
 */
#ifdef _WIN32
wchar_t pendingPath[4096];
#else
char pendingPath[4096];
#endif
volatile std::sig_atomic_t armed = 0;

#ifdef _WIN32
BOOL WINAPI RemoveOnCtrl(DWORD)
{
    if (armed) {
        DeleteFileW(pendingPath);
    }
    return FALSE; /* go on to the default handling: end the process */
}
#else
constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveOnSignal(int sig)
{
    if (armed) {
        unlink(pendingPath);
    }
    /* End the process as the signal would have. */
    std::signal(sig, SIG_DFL);
    raise(sig);
}
#endif

void InstallHandlers()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
#ifdef _WIN32
    SetConsoleCtrlHandler(RemoveOnCtrl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = RemoveOnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : Signals) {
        struct sigaction old {};
        /* A signal the parent chose to ignore stays ignored. */
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(sig, &action, nullptr);
    }
#endif
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_RemoveOnSignalCmd --
 *
 *	"_stowcask_removeonsignal path": arms the removal of path on an
 *	interrupting signal, or disarms it for an empty path.
 *
 * Results:
 *	TCL_OK; TCL_ERROR for a path too long to keep.
 *
 *----------------------------------------------------------------------
 */

int Et_RemoveOnSignalCmd(void *, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "path");
        return TCL_ERROR;
    }
    armed = 0;
#ifdef _WIN32
    std::wstring native = tclhelp::ToWide(Tcl_GetString(objv[1]));
#else
    std::string native = tclhelp::ToSystem(Tcl_GetString(objv[1]));
#endif
    if (native.size() >= std::size(pendingPath)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("path too long", -1));
        return TCL_ERROR;
    }
    std::memcpy(pendingPath, native.c_str(),
                (native.size() + 1) * sizeof(pendingPath[0]));
    if (!native.empty()) {
        InstallHandlers();
        armed = 1;
    }
    return TCL_OK;
}
