/*
 * process.cpp --
 *
 *	What the roles need of the process around the interpreter: the
 *	command line exactly as the process got it, the running executable's
 *	own file, the shell's script encoding, whether a standard channel is
 *	a terminal, and the end of the process when start-up fails.
 */

#include "process/process.h"

#include "process/platform.h"

#include "common/tclhelp.h"
#include "format/format.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#ifndef S_IFLNK
/* The mode Tcl's stat gives a symbolic link on Windows. */
#define S_IFLNK 0xA000
#endif

namespace {

/* Whether bytes are valid UTF-8: no overlong forms, no surrogates. */
bool IsUtf8(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        size_t extra = c < 0x80             ? 0
                       : (c & 0xE0) == 0xC0 ? 1
                       : (c & 0xF0) == 0xE0 ? 2
                       : (c & 0xF8) == 0xF0 ? 3
                                            : 4;
        if (extra == 4 || i + extra >= n + (extra == 0)) {
            return false;
        }
        uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; k++) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (p[i + k] & 0x3F);
        }
        constexpr uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[extra] || code > 0x10FFFF
            || (code >= 0xD800 && code < 0xE000)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_OpenExeCmd --
 *
 *	"_stowcask_openexe path": opens an executable file for reading, in
 *	binary mode, as Et_OpenOwnFile does: the running executable by the
 *	path the system gave. The wrapping tool reads its stub so.
 *
 * Results:
 *	The channel's name, or an error naming the file and the reason.
 *
 *----------------------------------------------------------------------
 */

int Et_OpenExeCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "path");
        return TCL_ERROR;
    }
    Tcl_Channel chan = Et_OpenOwnFile(interp, objv[1]);
    if (chan == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    Tcl_RegisterChannel(interp, chan);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_GetChannelName(chan), -1));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_OwnExecutablePath --
 *
 *	The running executable's path as "info nameofexecutable" gives it;
 *	for a symbolic link, the file at the end of the chain of links (a
 *	relative target taken from the link's directory), as the start-up
 *	script's _stowcask_resolve follows them for the tool's stubs. A name
 *	that Tcl cannot give back to the system, in a directory whose name
 *	is not valid UTF-8, is taken as it is: the native steps of start-up
 *	read the file by the name the system gave (Et_OpenOwnFile).
 *
 * Results:
 *	A new value; NULL with a message in the interpreter for a chain of
 *	more than 64 links (a loop).
 *
 *----------------------------------------------------------------------
 */

Tcl_Obj *Et_OwnExecutablePath(Tcl_Interp *interp)
{
    const char *self = Tcl_GetNameOfExecutable();
    tclhelp::ObjRef path(Tcl_NewStringObj(self ? self : "", -1));
    tclhelp::TclPtr<Tcl_StatBuf> st(Tcl_AllocStatBuf());
    for (int hops = 0; Tcl_FSLstat(path.get(), st.get()) == 0
                       && (Tcl_GetModeFromStat(st.get()) & S_IFMT) == S_IFLNK;
         hops++) {
        Tcl_Obj *target = Tcl_FSLink(path.get(), nullptr, 0);
        if (target == nullptr) {
            break;
        }
        /* Tcl_FSLink gives its reading of the link with a reference held. */
        tclhelp::ObjRef held(target);
        Tcl_DecrRefCount(target);
        if (hops >= 64) {
            Tcl_SetObjResult(
                interp, Tcl_ObjPrintf("too many levels of symbolic links: %s",
                                      Tcl_GetString(path.get())));
            return nullptr;
        }
        Tcl_Size count = 0;
        tclhelp::ObjRef parts(Tcl_FSSplitPath(path.get(), &count));
        tclhelp::ObjRef dir(Tcl_FSJoinPath(parts.get(), count - 1));
        path = tclhelp::ObjRef(Tcl_FSJoinToPath(dir.get(), 1, &target));
    }
    return Tcl_DuplicateObj(path.get());
}

/*
 *----------------------------------------------------------------------
 *
 * Et_CommandLineArgs --
 *
 *	The process's arguments after the program name, as a list (a new
 *	value), whatever Tcl's main loop took from them: the launcher and
 *	the wrapping tool take their argv from it.
 *
 *----------------------------------------------------------------------
 */

Tcl_Obj *Et_CommandLineArgs()
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const std::string &utf : EtpArguments()) {
        Tcl_ListObjAppendElement(
            nullptr, list,
            Tcl_NewStringObj(utf.data(), static_cast<int>(utf.size())));
    }
    return list;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_CmdLineCmd --
 *
 *	"_stowcask_cmdline": a list of two: the process's arguments after
 *	the program name (Et_CommandLineArgs); and the script file that
 *	Tcl's main loop took from them, or an empty string.
 *
 *----------------------------------------------------------------------
 */

int Et_CmdLineCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_Obj *list = Et_CommandLineArgs();
    Tcl_Obj *script = Tcl_GetStartupScript(nullptr);
    Tcl_Obj *result[2] = {list, script ? script : Tcl_NewObj()};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, result));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_ChooseScriptEncoding --
 *
 *	The shell role's script file (the one Tcl's main loop took from the
 *	command line, without "-encoding name") is read as the launcher
 *	reads a wrapped script: as UTF-8 when its bytes are valid UTF-8,
 *	whatever the system encoding (the ANSI code page on Windows), else in
 *	the system encoding. Tcl's file evaluation then drops a UTF-8
 *	byte-order mark too, which it only recognises in UTF-8.
 *
 * Side effects:
 *	May set the main loop's startup script anew, with the encoding
 *	utf-8. A file that cannot be read is left to the main loop, which
 *	reports it.
 *
 *----------------------------------------------------------------------
 */

void Et_ChooseScriptEncoding(void)
{
    const char *encoding = nullptr;
    Tcl_Obj *path = Tcl_GetStartupScript(&encoding);
    if (path == nullptr || encoding != nullptr) {
        return;
    }
    Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, path, "rb", 0);
    if (chan == nullptr) {
        return;
    }
    tclhelp::ObjRef bytes(Tcl_NewObj());
    int read = Tcl_ReadChars(chan, bytes.get(), -1, 0);
    Tcl_Close(nullptr, chan);
    Tcl_Size length = 0;
    const unsigned char *data = tclengine::GetBytes(nullptr, bytes.get(),
                                                    &length);
    if (read < 0 || data == nullptr
        || !IsUtf8(data, static_cast<size_t>(length))) {
        return;
    }
    tclhelp::ObjRef keep(path);
    Tcl_SetStartupScript(path, "utf-8");
}

/*
 *----------------------------------------------------------------------
 *
 * Et_IsattyCmd --
 *
 *	"_stowcask_isatty fd": whether the standard descriptor fd (0, 1 or
 *	2) is a terminal or console, for the tool's progress line.
 *
 *----------------------------------------------------------------------
 */

int Et_IsattyCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int fd;
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "fd");
        return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[1], &fd) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(
        interp, Tcl_NewBooleanObj(fd >= 0 && fd <= 2 && EtpIsTerminal(fd)));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_FailStartup --
 *
 *	The failure path of start-up: reports the error in the interpreter
 *	result through Et_Bgerror.
 *
 * Side effects:
 *	Ends the process with status 1, even when Et_Bgerror or exit were
 *	redefined or the report could not be written: an error that escapes
 *	start-up never reaches Tcl's main loop.
 *
 *----------------------------------------------------------------------
 */

void Et_FailStartup(Tcl_Interp *interp)
{
    /*
     * The report is a traced evaluation (Et_EvalTrace) of the message
     * quoted into a script. %q writes at most four bytes for one, so a
     * message too long to be quoted (near Tcl's size limit) goes over as a
     * value of its own instead, untraced: it is reported all the same.
     */
    /*
     * A failure of start-up's native steps (the probe of the running
     * executable, the launch) has not passed through Tcl's evaluation,
     * which publishes the error's code and trace in errorCode and
     * errorInfo: publish them here, or Et_Bgerror reads those an earlier
     * caught error left (Tk's font set-up on Windows leaves one).
     */
    Tcl_AddErrorInfo(interp, "");
    Tcl_Size length;
    const char *message = Tcl_GetStringFromObj(Tcl_GetObjResult(interp),
                                               &length);
    if (length <= (INT_MAX - 64) / 4) {
        Et_FormatEval(interp, "Et_Bgerror \"%q\"", message);
    } else {
        tclhelp::ObjRef words[2] = {
            tclhelp::ObjRef(Tcl_NewStringObj("Et_Bgerror", -1)),
            tclhelp::ObjRef(Tcl_GetObjResult(interp))};
        Tcl_Obj *objv[2] = {words[0].get(), words[1].get()};
        Tcl_EvalObjv(interp, 2, objv, TCL_EVAL_GLOBAL);
    }
    Tcl_Exit(1);
}
