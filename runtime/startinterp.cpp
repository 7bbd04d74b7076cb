/*
 * startinterp.cpp --
 *
 *	Et_StartInterp turns the bare interpreter that Tcl_Main creates into
 *	this system's interpreter: the built-in store, the library read from
 *	it, the native commands, the global variables, and finally the
 *	start-up script, which chooses the executable's role. Any error that
 *	escapes start-up is reported by the script procedure Et_Bgerror
 *	(library/stowcaskBGERROR.tcl, read from the store).
 */

#include "runtime/runtime.h"

#include "commands/commands.h"
#include "common/tclhelp.h"
#include "format/format.h"
#include "launcher/launcher.h"
#include "process/process.h"
#include "store/store.h"
#include "tool/tool.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

/* The native commands of ::stowcask, created in this order. */
struct NativeCommand {
    const char *name;
    Tcl_ObjCmdProc *proc;
};

constexpr NativeCommand NativeCommandTable[] = {
    {"stowcask::getSpecialDir", Et_SpecialDirCmd},
    {"stowcask::shortcut", Et_ShortcutCmd},
    {"stowcask::decrypt", Et_DecryptCmd},
    {"stowcask::encrypt", Et_EncryptCmd},
    {"stowcask::iswrapped", Et_IsWrappedCmd},
};

/*
 * The commands of the start-up script alone, named with its prefix; the
 * script deletes every command of that prefix before an application or
 * the shell gets control.
 */
constexpr NativeCommand StartupCommandTable[] = {
    {"_stowcask_walk", Et_WalkCmd},
    {"_stowcask_probe", Et_ProbeCmd},
    {"_stowcask_closeexe", Et_CloseExeCmd},
    {"_stowcask_archive", Et_ArchiveCmd},
    {"_stowcask_extractfiles", Et_ExtractFilesCmd},
    {"_stowcask_cmdline", Et_CmdLineCmd},
    {"_stowcask_openexe", Et_OpenExeCmd},
    {"_stowcask_removeonsignal", Et_RemoveOnSignalCmd},
    {"_stowcask_isatty", Et_IsattyCmd},
    {"_stowcask_replace", Et_ReplaceCmd},
    {"_stowcask_filetable", Et_FilesCmd},
    {"_stowcask_stat", Et_StatCmd},
    {"_stowcask_text", Et_TextCmd},
    {"_stowcask_peresources", Et_PeResourcesCmd},
    {"_stowcask_peunsigned", Et_PeUnsignedCmd},
    {"_stowcask_readlist", Et_ReadListCmd},
    {"_stowcask_target", Et_TargetCmd},
};

/*
 * Sources a script of the store by its name: the command "source NAME" as
 * words, with no text to parse or to format first (start-up runs it at
 * every start, under emulation too).
 */
int SourceScript(Tcl_Interp *interp, const char *name)
{
    tclhelp::ObjRef command(Tcl_NewStringObj("source", -1));
    tclhelp::ObjRef script(Tcl_NewStringObj(name, -1));
    Tcl_Obj *words[2] = {command.get(), script.get()};
    return Tcl_EvalObjv(interp, 2, words, 0);
}

/*
 * Exports every command of ::stowcask by its simple name, natively: the
 * script that did it took a string map of the qualified names, which
 * under emulation costs more to translate than the rest of the
 * namespace's set-up.
 */
void ExportNamespace(Tcl_Interp *interp)
{
    Tcl_Namespace *ns = Tcl_FindNamespace(interp, "::stowcask", nullptr, 0);
    tclhelp::ObjRef info(Tcl_NewStringObj("info", -1));
    tclhelp::ObjRef commands(Tcl_NewStringObj("commands", -1));
    tclhelp::ObjRef pattern(Tcl_NewStringObj("::stowcask::*", -1));
    Tcl_Obj *words[3] = {info.get(), commands.get(), pattern.get()};
    if (ns == nullptr || Tcl_EvalObjv(interp, 3, words, 0) != TCL_OK) {
        Et_FailStartup(interp);
    }
    tclhelp::ObjRef names(Tcl_GetObjResult(interp));
    Tcl_Obj **elements;
    Tcl_Size count;
    Tcl_ListObjGetElements(nullptr, names.get(), &count, &elements);
    for (int i = 0; i < count; i++) {
        std::string_view name = Tcl_GetString(elements[i]);
        std::string tail(name.substr(name.rfind("::") + 2));
        Tcl_Export(interp, ns, tail.c_str(), 0);
    }
    Tcl_ResetResult(interp);
}

/*
 * Tcl_Init's own tclInit procedure searches the host for a library
 * directory unless tcl_library is set, and is compiled and run at every
 * start for one "source". Tcl_Init calls a tclInit command that exists
 * instead of defining its own: this one sources the store's init.tcl at
 * the global level, as Tcl's does for a set tcl_library: it deletes
 * itself first and unsets tclDefaultLibrary (the library directory Tcl
 * would have searched) after.
 */
int InitLibraryCmd(void *, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_DeleteCommand(interp, "tclInit");
    int code = Et_SourceLibraryScript(interp, Et_LibraryDir, "init.tcl");
    Tcl_UnsetVar(interp, "tclDefaultLibrary", TCL_GLOBAL_ONLY);
    return code;
}

/*
 * Tcl set up its encodings before the store existed. Point the search
 * path at the store's encoding directory and choose the system encoding
 * again, so that a host without Tcl still gets the locale's encoding.
 */
void ResetEncodings()
{
    tclhelp::ObjRef path(Tcl_NewListObj(0, nullptr));
    Tcl_ListObjAppendElement(nullptr, path.get(),
                             Tcl_ObjPrintf("%s/encoding", Et_LibraryDir));
    Tcl_SetEncodingSearchPath(path.get());
    tclhelp::DString name;
    Tcl_SetSystemEncoding(nullptr,
                          Tcl_GetEncodingNameFromEnvironment(name.get()));
}


/*
 * env(TCL_LIBRARY) names the store's library. The process set it before
 * the interpreter existed (EtpPrepareProcess), and Tcl copied the
 * environment into ::env when it created the interpreter, so it is set
 * again only where the process's value differs. Setting an element of
 * ::env, like reading one, makes Tcl search the whole environment,
 * converting every entry (about 1,000 instructions per variable).
 */
void SetLibraryEnv(Tcl_Interp *interp)
{
    const char *inherited = std::getenv("TCL_LIBRARY");
    if (inherited == nullptr || std::strcmp(inherited, Et_LibraryDir) != 0) {
        Tcl_SetVar2(interp, "env", "TCL_LIBRARY", Et_LibraryDir,
                    TCL_GLOBAL_ONLY);
    }
}

} // namespace

Tcl_AppInitProc *Et_ExtraInit = nullptr;

int Et_SourceLibraryScript(Tcl_Interp *interp, const char *dir,
                           const char *file)
{
    tclhelp::ObjRef words[2] = {
        tclhelp::ObjRef(Tcl_NewStringObj("source", -1)),
        tclhelp::ObjRef(Tcl_ObjPrintf("%s/%s", dir, file))};
    Tcl_Obj *objv[2] = {words[0].get(), words[1].get()};
    return Tcl_EvalObjv(interp, 2, objv, TCL_EVAL_GLOBAL);
}

void Et_InstallStore(Tcl_Interp *interp)
{
    Et_BuiltinInit();
    Et_BuiltinRegisterFilesystem();
    ResetEncodings();
    /* Et_NewBuiltinFile, the replacement source and the store's guards. */
    Et_BuiltinCreateCommands(interp);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_StartInterp --
 *
 *	The application initialisation procedure handed to Tcl_Main.
 *
 * Results:
 *	TCL_OK when the start-up script completed normally (the shell
 *	role), TCL_ERROR after the failure path has run.
 *
 * Side effects:
 *	Installs the store and the replacement source, initialises the
 *	library from the store, creates the native commands, sets
 *	tcl_library, env(TCL_LIBRARY), Et_EvalTrace, et_version and
 *	::stowcask's variables, and chooses the role: the launcher runs
 *	natively and ends the process; the tool and the shell run the
 *	start-up script, which the tool ends the process from.
 *
 *----------------------------------------------------------------------
 */

int Et_StartInterp(Tcl_Interp *interp)
{
    Et_FindOwnExecutable();
    Et_InstallStore(interp);
    Tcl_SetVar(interp, "tcl_library", Et_LibraryDir, TCL_GLOBAL_ONLY);
    SetLibraryEnv(interp);
    /* The error reporter of the console and the GUI runtime alike. */
    SourceScript(interp, Et_BgerrorScript);
    Tcl_ResetResult(interp);

    Tcl_CreateObjCommand(interp, "tclInit", InitLibraryCmd, nullptr, nullptr);
    if (Tcl_Init(interp) == TCL_ERROR) {
        Et_FailStartup(interp);
    }

    for (const NativeCommand &cmd : NativeCommandTable) {
        Tcl_CreateObjCommand(interp, cmd.name, cmd.proc, nullptr, nullptr);
    }
    Tcl_LinkVar(interp, "Et_EvalTrace",
                reinterpret_cast<char *>(&Et_EvalTraceFlag), TCL_LINK_BOOLEAN);
    Tcl_SetVar(interp, "et_version", Et_Version, TCL_GLOBAL_ONLY);

    if (Et_RegisterPackages(interp) == TCL_ERROR) {
        Et_FailStartup(interp);
    }
    if (Et_ExtraInit && Et_ExtraInit(interp) == TCL_ERROR) {
        Et_FailStartup(interp);
    }
    if (SourceScript(interp, Et_NamespaceScript) != TCL_OK) {
        Et_FailStartup(interp);
    }
    ExportNamespace(interp);
    Tcl_SetVar(interp, "::stowcask::progname", Et_ToolFileName,
               TCL_GLOBAL_ONLY);

    /*
     * The role: the launcher when the running executable carries
     * attachments, chosen and run natively, as it runs at every launch;
     * a damaged, truncated or stripped wrapped executable stops here with
     * a message instead of being taken for a plain runtime.
     */
    tclhelp::ObjRef execName(Et_OwnExecutablePath(interp));
    bool wrapped = false;
    if (!execName
        || Et_ProbeOwnFile(interp, execName.get(), &wrapped) != TCL_OK) {
        Et_FailStartup(interp);
    }
    if (wrapped) {
        /* Hidden from the application, for ::stowcask::pkgfilecopy. */
        Tcl_CreateObjCommand(interp, "_stowcask_replace", Et_ReplaceCmd,
                             nullptr, nullptr);
        Tcl_HideCommand(interp, "_stowcask_replace", "_stowcask_replace");
        Et_Launch(interp, execName.get());
    }

    /* The tool or the shell: the start-up script chooses and tidies up. */
    Tcl_SetVar2Ex(interp, "execname", nullptr, execName.get(), TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp, "_stowcask_guiname", Et_GuiName, TCL_GLOBAL_ONLY);
    /* The start-up script's own commands; it deletes them all. */
    for (const NativeCommand &cmd : StartupCommandTable) {
        Tcl_CreateObjCommand(interp, cmd.name, cmd.proc, nullptr, nullptr);
    }
    if (SourceScript(interp, Et_StartupScript) != TCL_OK) {
        Et_FailStartup(interp);
    }
    /* The shell role: its script file is read as the launcher reads one. */
    Et_ChooseScriptEncoding();
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_RegisterPackages --
 *
 *	Registers the statically linked extensions (registry and dde, on
 *	Windows only) and sets ::stowcask::contents and patchLevel.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when an extension fails to initialise (its
 *	message is in the interpreter result).
 *
 *----------------------------------------------------------------------
 */

int Et_RegisterPackages(Tcl_Interp *interp)
{
    if (EtpRegisterSystemPackages(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetVar(interp, "::stowcask::contents", "TCL", TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp, "::stowcask::patchLevel", Et_Revision, TCL_GLOBAL_ONLY);
    return TCL_OK;
}
