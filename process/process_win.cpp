/*
 * process_win.cpp --
 *
 *	The process on Windows: the command line as the UTF-16 text wmain
 *	got, the running executable's own file by the module's path, and the
 *	test for a console.
 */

#include "process/platform.h"
#include "process/process.h"

#include "common/tclhelp_win.h"

#include <string>
#include <vector>

#include <io.h>
#include <windows.h>

/* Tcl's own setter of "info nameofexecutable" (Tcl_FindExecutable asks
 * the system itself on Windows, into a buffer of MAX_PATH units). */
extern "C" void TclSetObjNameOfExecutable(Tcl_Obj *name, Tcl_Encoding encoding);

namespace {

/*
 * The process's arguments after the program name, as the process entry
 * got them: the UTF-16 text of the command line, turned into interpreter
 * text only when asked for, once Tcl and its encodings are set up.
 */
std::vector<std::wstring> commandLine;

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_SetCommandLine --
 *
 *	Keeps the process's arguments (those after the program name) for
 *	_stowcask_cmdline. Called by the process entry (wmain) before
 *	Tcl_Main.
 *
 *----------------------------------------------------------------------
 */

void Et_SetCommandLine(int argc, wchar_t **argv)
{
    commandLine.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

/*
 *----------------------------------------------------------------------
 *
 * EtpArguments --
 *
 *	The arguments kept by Et_SetCommandLine, as interpreter text.
 *
 *----------------------------------------------------------------------
 */

std::vector<std::string> EtpArguments()
{
    std::vector<std::string> texts;
    for (const std::wstring &arg : commandLine) {
        texts.push_back(tclhelp::FromWide(arg));
    }
    return texts;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_FindOwnExecutable --
 *
 *	Makes "info nameofexecutable" name the file the process runs: the
 *	module's path, asked for with a buffer that grows until the whole
 *	path fits. Tcl's own lookup cuts it at MAX_PATH (260) units, and a
 *	program in a deeper directory would not find itself.
 *
 *----------------------------------------------------------------------
 */

void Et_FindOwnExecutable()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(),
                                     static_cast<DWORD>(path.size()));
        if (n == 0) {
            return;
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) {
            return;
        }
        path.resize(path.size() * 2);
    }
    std::string utf = tclhelp::FromWide(path);
    for (char &c : utf) {
        if (c == '\\') {
            c = '/';
        }
    }
    TclSetObjNameOfExecutable(
        Tcl_NewStringObj(utf.data(), static_cast<int>(utf.size())), nullptr);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_OwnFileUnknown --
 *
 *	Whether start-up could not tell which file the process runs: never
 *	on Windows, where the module's path names it.
 *
 *----------------------------------------------------------------------
 */

bool Et_OwnFileUnknown() { return false; }

/*
 *----------------------------------------------------------------------
 *
 * Et_OpenOwnFile --
 *
 *	Opens a file for reading, as a channel not registered anywhere, as
 *	Tcl opens it: the module's path is valid interpreter text.
 *
 * Results:
 *	The channel, or nullptr with the message ("couldn't open ...") in
 *	the interpreter and the error in errno.
 *
 *----------------------------------------------------------------------
 */

Tcl_Channel Et_OpenOwnFile(Tcl_Interp *interp, Tcl_Obj *path)
{
    return Tcl_FSOpenFileChannel(interp, path, "r", 0);
}

/*
 *----------------------------------------------------------------------
 *
 * EtpIsTerminal --
 *
 *	Whether the descriptor fd is a console.
 *
 *----------------------------------------------------------------------
 */

bool EtpIsTerminal(int fd) { return _isatty(fd) != 0; }
