/*
 * launch.cpp --
 *
 *	What the start-up script needs of the process around it: the command
 *	line exactly as the process got it, the running executable's own
 *	path, and the launcher's hand-over of the main script, which runs at
 *	the top level after the start-up script has returned and always ends
 *	the process.
 */

#include "startup/startup.h"

#include "builtin/store.h"
#include "common/tclhelp.h"
#include "format/format.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#include <windows.h>

/* Tcl's own setter of "info nameofexecutable" (Tcl_FindExecutable asks
 * the system itself on Windows, into a buffer of MAX_PATH units). */
extern "C" void TclSetObjNameOfExecutable(Tcl_Obj *name, Tcl_Encoding encoding);
#else
#include <unistd.h>
#endif

namespace {

/*
 * The process's arguments after the program name, as the process entry
 * got them: on Windows the UTF-16 text of the command line, elsewhere the
 * bytes in the system encoding. Both are turned into interpreter text
 * only when asked for, once Tcl and its encodings are set up.
 */
#ifdef _WIN32
std::vector<std::wstring> commandLine;
#else
std::vector<std::string> commandLine;
#endif

/*
 * The main script handed over by the launcher: the name it runs as and its
 * file in the store, whose bytes are evaluated where the store keeps them.
 */
struct PendingLaunch {
    bool handed = false;
    tclhelp::ObjRef name;
    const BuiltinFile *file = nullptr; /* Null: there is no main script. */
} pending;

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_SetCommandLine --
 *
 *	Keeps the process's arguments (those after the program name) for
 *	_stowcask_cmdline. Called by the process entry before Tcl_Main.
 *
 *----------------------------------------------------------------------
 */

#ifdef _WIN32
void Et_SetCommandLine(int argc, wchar_t **argv)
#else
void Et_SetCommandLine(int argc, char **argv)
#endif
{
    commandLine.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

/*
 *----------------------------------------------------------------------
 *
 * Et_FindOwnExecutable --
 *
 *	Makes "info nameofexecutable" name the file the process runs, not
 *	what its argument 0 happens to say (a name given by "exec -a", a
 *	supervisor, a PATH that differs): on Linux the kernel's own link,
 *	/proc/self/exe, fully resolved. Elsewhere, and when that link cannot
 *	be read or names a file that is gone, Tcl's own answer stays. On
 *	Windows the module's path, asked for with a buffer that grows until
 *	the whole path fits: Tcl's own lookup cuts it at MAX_PATH (260)
 *	units, and a program in a deeper directory would not find itself.
 *
 *----------------------------------------------------------------------
 */

void Et_FindOwnExecutable()
{
#ifdef _WIN32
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
#elif defined(__linux__)
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) {
        return;
    }
    path.resize(static_cast<size_t>(n));
    if (access(path.c_str(), F_OK) != 0) {
        return;
    }
    Tcl_FindExecutable(path.c_str());
#endif
}

/*
 *----------------------------------------------------------------------
 *
 * Et_CmdLineCmd --
 *
 *	"_stowcask_cmdline": a list of two: the process's arguments after
 *	the program name, as a list, whatever Tcl's main loop took from them
 *	(the launcher and the wrapping tool take their argv from it); and the
 *	script file that Tcl's main loop took from them, or an empty string.
 *
 *----------------------------------------------------------------------
 */

int Et_CmdLineCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const auto &arg : commandLine) {
#ifdef _WIN32
        std::string utf = tclhelp::FromWide(arg);
#else
        std::string utf = tclhelp::FromSystem(arg);
#endif
        Tcl_ListObjAppendElement(
            nullptr, list,
            Tcl_NewStringObj(utf.data(), static_cast<int>(utf.size())));
    }
    Tcl_Obj *script = Tcl_GetStartupScript(nullptr);
    Tcl_Obj *result[2] = {list, script ? script : Tcl_NewObj()};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, result));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_LaunchCmd --
 *
 *	"_stowcask_launch name": hands the main script, a file of the
 *	store, over. It runs, under the name, once the start-up script has
 *	returned. An empty name hands over an application without a main
 *	script (its first record is no script): nothing runs, and the
 *	process ends as after an empty main script.
 *
 *----------------------------------------------------------------------
 */

int Et_LaunchCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "name");
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[1]);
    const BuiltinFile *file = name[0] == '\0' ? nullptr
                                              : Et_BuiltinLookup(name);
    if (file == nullptr && name[0] != '\0') {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("no main script \"%s\" in the store",
                                       Tcl_GetString(objv[1])));
        return TCL_ERROR;
    }
    pending.handed = true;
    pending.name = tclhelp::ObjRef(objv[1]);
    pending.file = file;
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_RunLaunch --
 *
 *	Runs the main script handed over by _stowcask_launch, if any, at the
 *	top level and in the global frame, as tclsh runs a script file: a
 *	top-level return ends it normally, a "break" or "continue" outside a
 *	loop is an error, and an error's trace names the file and line.
 *	"info script" names the main script while it runs.
 *
 * Results:
 *	Returns only when nothing was handed over.
 *
 * Side effects:
 *	Ends the process: status 0 after the script ends (through "exit",
 *	so that an application's own exit handling runs), or the report of
 *	Et_Bgerror and status 1 after an error. Tcl's main loop never runs
 *	after a launch, so neither the first argument nor standard input is
 *	ever taken for commands.
 *
 *----------------------------------------------------------------------
 */

void Et_RunLaunch(Tcl_Interp *interp)
{
    if (!pending.handed) {
        return;
    }
    PendingLaunch launch = std::move(pending);
    pending = PendingLaunch();

    Tcl_Obj *words[3] = {Tcl_NewStringObj("::info", -1),
                         Tcl_NewStringObj("script", -1), launch.name.get()};
    tclhelp::ObjRef setScript(Tcl_NewListObj(3, words));
    Tcl_EvalObjEx(interp, setScript.get(), TCL_EVAL_GLOBAL);
    Tcl_ResetResult(interp);

    /* The stored text is UTF-8, as for "source" of any built-in file;
     * it is evaluated in place, not copied. */
    int code = TCL_OK;
    if (launch.file != nullptr) {
        BuiltinBytes text = Et_BuiltinRead(launch.file);
        code = Tcl_EvalEx(interp, text.data(), static_cast<int>(text.size()),
                          TCL_EVAL_GLOBAL);
    }
    if (code == TCL_ERROR) {
        int length;
        const char *path = Tcl_GetStringFromObj(launch.name.get(), &length);
        Tcl_AppendObjToErrorInfo(
            interp,
            Tcl_ObjPrintf("\n    (file \"%.*s%s\" line %d)",
                          length > 150 ? 150 : length, path,
                          length > 150 ? "..." : "", Tcl_GetErrorLine(interp)));
        Et_FailStartup(interp);
    }
    /*
     * With Tk (the GUI runtime), as in wish: the event loop serves the
     * windows until the application exits or its main window is destroyed
     * (tkwait fails at once when the main script destroyed it already).
     */
    Tcl_EvalEx(
        interp,
        "if {[llength [info commands ::tkwait]]} {catch {tkwait window .}}", -1,
        TCL_EVAL_GLOBAL);
    Tcl_EvalEx(interp, "exit 0", -1, TCL_EVAL_GLOBAL);
    Tcl_Exit(0);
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
    Tcl_SetObjResult(interp,
                     Tcl_NewBooleanObj(fd >= 0 && fd <= 2 && isatty(fd)));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_MountCmd --
 *
 *	"_stowcask_mount path": makes the running executable's full path the
 *	store's mount point, so that every attached file is reachable under
 *	it as well as by its stored name.
 *
 *----------------------------------------------------------------------
 */

int Et_MountCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "path");
        return TCL_ERROR;
    }
    Et_BuiltinSetMountPoint(Tcl_GetString(objv[1]));
    Et_BuiltinMountsChanged();
    return TCL_OK;
}

namespace {

/*
 * The directory part of an absolute path with forward slashes, as "file
 * dirname" gives it: the root ("/" or "C:/") stays the root.
 */
std::string DirName(std::string_view path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    std::string_view dir = path.substr(0, slash);
    if (dir.empty() || dir.back() == ':') {
        return std::string(dir) + "/";
    }
    return std::string(dir);
}

/* A name joined to a directory, as "file join" does it. */
std::string Join(const std::string &dir, std::string_view name)
{
    return dir.back() == '/' ? dir + std::string(name)
                             : dir + "/" + std::string(name);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_PackagePathCmd --
 *
 *	"_stowcask_packagepath execname": the launcher's package search.
 *	auto_path becomes the mount point and its lib directory, followed
 *	by auto_path as Tcl's initialisation left it, without the host's
 *	package directories: the lib directory beside the executable's
 *	directory and the entries of tcl_pkgPath. Those are looked for only
 *	from the runtime's library on, since the initialisation puts the
 *	entries of TCLLIBPATH in front of it, and they stay whatever they
 *	name. Done natively: it runs at every launch.
 *
 * Side effects:
 *	Sets auto_path.
 *
 *----------------------------------------------------------------------
 */

int Et_PackagePathCmd(void *, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "execname");
        return TCL_ERROR;
    }
    std::string execName = Tcl_GetString(objv[1]);
    std::vector<std::string> host{Join(DirName(DirName(execName)), "lib")};
    int count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_Obj *pkgPath = Tcl_GetVar2Ex(interp, "tcl_pkgPath", nullptr,
                                         TCL_GLOBAL_ONLY)) {
        if (Tcl_ListObjGetElements(nullptr, pkgPath, &count, &items)
            == TCL_OK) {
            for (int i = 0; i < count; i++) {
                host.emplace_back(Tcl_GetString(items[i]));
            }
        }
    }
    Tcl_Obj *library = Tcl_GetVar2Ex(interp, "tcl_library", nullptr,
                                     TCL_GLOBAL_ONLY);
    std::string_view libraryText = library ? Tcl_GetString(library) : "";

    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, result, objv[1]);
    std::string lib = Join(execName, "lib");
    Tcl_ListObjAppendElement(
        nullptr, result,
        Tcl_NewStringObj(lib.data(), static_cast<int>(lib.size())));
    count = 0;
    if (Tcl_Obj *autoPath = Tcl_GetVar2Ex(interp, "auto_path", nullptr,
                                          TCL_GLOBAL_ONLY)) {
        if (Tcl_ListObjGetElements(nullptr, autoPath, &count, &items)
            != TCL_OK) {
            count = 0;
        }
    }
    bool fromLibrary = false;
    for (int i = 0; i < count; i++) {
        std::string_view dir = Tcl_GetString(items[i]);
        fromLibrary = fromLibrary || dir == libraryText;
        if (fromLibrary
            && std::find(host.begin(), host.end(), dir) != host.end()) {
            continue;
        }
        Tcl_ListObjAppendElement(nullptr, result, items[i]);
    }
    if (Tcl_SetVar2Ex(interp, "auto_path", nullptr, result,
                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)
        == nullptr) {
        return TCL_ERROR;
    }
    return TCL_OK;
}
