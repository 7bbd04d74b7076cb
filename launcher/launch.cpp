/*
 * launch.cpp --
 *
 *	The launcher role, run natively at start-up when the running
 *	executable carries attachments: the record walk into the store, the
 *	store's mount point, the package search of a wrapped application,
 *	and the main script, which runs at the top level and always ends the
 *	process.
 */

#include "launcher/launcher.h"

#include "common/tclhelp.h"
#include "common/text.h"
#include "process/process.h"
#include "store/store.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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

/*
 * The script Tcl_Init evaluates first in every interpreter created after
 * the launcher chose its package search: a child of the application's
 * ("interp create") or a thread's. It gives that interpreter the main
 * interpreter's policy before init.tcl runs: ::tcl::tm::ownRootsOnly,
 * under which the store's init.tcl and tm.tcl add none of the host's
 * package or module directories, and auto_path beginning with the
 * application's own directories, then TCLLIBPATH as init.tcl would take
 * it. A safe interpreter runs no Tcl_Init: the Safe Base gives it the
 * parent's auto_path and module path. Tcl keeps the pointer: the text
 * lives as long as the process.
 */
std::string childInitScript;

/*
 * The launcher's package search: auto_path becomes the mount point and
 * its lib directory, followed by auto_path as Tcl's initialisation left
 * it, without the host's package directories: the lib directory beside
 * the executable's directory and the entries of tcl_pkgPath. Those are
 * looked for only from the runtime's library on, since the
 * initialisation puts the entries of TCLLIBPATH in front of it, and they
 * stay whatever they name. The module search is limited the same way:
 * the store's tm.tcl leaves out the lib directory beside the
 * executable's directory while ::tcl::tm::ownRootsOnly exists, and this
 * sets it (the runtime's own module directory, the TCLx.y_TM_PATH
 * settings and what the application adds stay). Every interpreter
 * created afterwards gets the same search from the start
 * (childInitScript, Tcl's pre-init script).
 */
int SetPackagePath(Tcl_Interp *interp, Tcl_Obj *execObj)
{
    std::string execName = Tcl_GetString(execObj);
    std::vector<std::string> host{Join(DirName(DirName(execName)), "lib")};
    Tcl_Size count = 0;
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
    Tcl_ListObjAppendElement(nullptr, result, execObj);
    std::string lib = Join(execName, "lib");
    Tcl_ListObjAppendElement(
        nullptr, result,
        Tcl_NewStringObj(lib.data(), static_cast<int>(lib.size())));
    Tcl_Obj *setOwnRoots[3] = {Tcl_NewStringObj("set", -1),
                               Tcl_NewStringObj("::auto_path", -1),
                               Tcl_DuplicateObj(result)};
    tclhelp::ObjRef setCommand(Tcl_NewListObj(3, setOwnRoots));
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
    if (Tcl_FindNamespace(interp, "::tcl::tm", nullptr, 0) == nullptr
        && Tcl_CreateNamespace(interp, "::tcl::tm", nullptr, nullptr)
               == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_SetVar2Ex(interp, "::tcl::tm::ownRootsOnly", nullptr,
                      Tcl_NewBooleanObj(1), TCL_LEAVE_ERR_MSG)
        == nullptr) {
        return TCL_ERROR;
    }
    childInitScript =
        std::string("namespace eval ::tcl::tm {variable ownRootsOnly 1}\n")
        + Tcl_GetString(setCommand.get())
        + "\nif {[info exists ::env(TCLLIBPATH)]} {"
          "set ::auto_path [concat $::auto_path $::env(TCLLIBPATH)]}\n";
    tclengine::SetPreInitScript(childInitScript.c_str());
    return TCL_OK;
}

/*
 * Runs the main script, the file of the store handed over under the name
 * it runs as (none: nothing runs), at the top level and in the global
 * frame, as tclsh runs a script file: a top-level return ends it
 * normally, a "break" or "continue" outside a loop is an error, and an
 * error's trace names the file and line. As tclsh reads a script file,
 * the text runs up to its first Ctrl-Z. "info script" names the main
 * script while it runs. Ends the process: status 0 after the script
 * ends (through "exit", so that an application's own exit handling
 * runs), or the report of Et_Bgerror and status 1 after an error. Tcl's
 * main loop never runs after a launch, so neither the first argument
 * nor standard input is ever taken for commands.
 */
[[noreturn]] void RunMainScript(Tcl_Interp *interp, Tcl_Obj *name,
                                const BuiltinFile *file)
{
    Tcl_Obj *words[3] = {Tcl_NewStringObj("::info", -1),
                         Tcl_NewStringObj("script", -1), name};
    tclhelp::ObjRef setScript(Tcl_NewListObj(3, words));
    Tcl_EvalObjEx(interp, setScript.get(), TCL_EVAL_GLOBAL);
    Tcl_ResetResult(interp);

    /*
     * The stored text is UTF-8, as for "source" of any built-in file; it
     * is evaluated in place, not copied, and as tclsh reads a script file,
     * up to its first Ctrl-Z.
     */
    int code = TCL_OK;
    if (file != nullptr) {
        BuiltinBytes text = Et_BuiltinRead(file);
        std::string_view runs = texthelp::ScriptText(
            std::string_view(text.data(), text.size()));
        code = Tcl_EvalEx(interp, runs.data(), static_cast<int>(runs.size()),
                          TCL_EVAL_GLOBAL);
    }
    if (code == TCL_ERROR) {
        Tcl_Size length;
        const char *path = Tcl_GetStringFromObj(name, &length);
        Tcl_AppendObjToErrorInfo(
            interp,
            Tcl_ObjPrintf("\n    (file \"%.*s%s\" line %d)",
                          static_cast<int>(length > 150 ? 150 : length), path,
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

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_Launch --
 *
 *	The launcher role, chosen by start-up when the running executable
 *	(execName, as Et_OwnExecutablePath names it) carries attachments,
 *	which Et_ProbeOwnFile found; done natively, without a script, as it
 *	runs at every launch. The application sees the process's arguments
 *	in argv, argc and argv0, whatever Tcl's main loop took from them.
 *	Every script and binary record, the main script included, becomes a
 *	built-in file; package files are only located, in
 *	::stowcask::pkgInfo. The executable is a directory as well: every
 *	attached file is reachable under its full path, and the main script
 *	runs under that name, so that [file dirname [info script]] leads to
 *	the application's files from any directory. The package search
 *	covers what the application carries, the runtime's own library,
 *	TCLLIBPATH and whatever the application adds itself, alike on every
 *	host (SetPackagePath): a package missing from the application fails
 *	on the author's machine and not on a user's, a newer host copy never
 *	replaces a wrapped one, and a search never reads the index of every
 *	package the host has.
 *
 * Results:
 *	None: it never returns.
 *
 * Side effects:
 *	Runs the main script (RunMainScript) and ends the process; an error
 *	on the way goes to the failure path of start-up.
 *
 *----------------------------------------------------------------------
 */

void Et_Launch(Tcl_Interp *interp, Tcl_Obj *execName)
{
    tclhelp::ObjRef argv(Et_CommandLineArgs());
    Tcl_Size argc = 0;
    Tcl_ListObjLength(nullptr, argv.get(), &argc);
    std::string argv0 = Tcl_GetString(execName);
    std::replace(argv0.begin(), argv0.end(), '\\', '/');
    Tcl_SetVar2Ex(interp, "argv", nullptr, argv.get(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(argc),
                  TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(
        interp, "argv0", nullptr,
        Tcl_NewStringObj(argv0.data(), static_cast<int>(argv0.size())),
        TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "tcl_interactive", nullptr, Tcl_NewIntObj(0),
                  TCL_GLOBAL_ONLY);

    /*
     * The walk leaves the file on the first byte after the stub (a signed
     * executable has its certificate table behind the attachments).
     */
    tclhelp::ObjRef mainName;
    Tcl_WideInt stubSize = 0;
    if (Et_WalkOwnFile(interp, Tcl_GetString(execName), &mainName, &stubSize)
        != TCL_OK) {
        Et_FailStartup(interp);
    }
    Tcl_SetVar2Ex(interp, "::stowcask::stubsize", nullptr,
                  Tcl_NewWideIntObj(stubSize), TCL_GLOBAL_ONLY);

    /* info nameofexecutable is absolute already, and on Linux resolved. */
    Et_BuiltinSetMountPoint(Tcl_GetString(execName));
    Et_BuiltinMountsChanged();
    const char *stored = Tcl_GetString(mainName.get());
    const BuiltinFile *file = stored[0] == '\0' ? nullptr
                                                : Et_BuiltinLookup(stored);
    if (file == nullptr && stored[0] != '\0') {
        Tcl_SetObjResult(
            interp,
            Tcl_ObjPrintf("no main script \"%s\" in the store", stored));
        Et_FailStartup(interp);
    }
    if (file != nullptr
        && Tcl_FSGetPathType(mainName.get()) == TCL_PATH_RELATIVE) {
        Tcl_Obj *tail = mainName.get();
        mainName = tclhelp::ObjRef(Tcl_FSJoinToPath(execName, 1, &tail));
    }
    if (SetPackagePath(interp, execName) != TCL_OK) {
        Et_FailStartup(interp);
    }
    RunMainScript(interp, mainName.get(), file);
}
