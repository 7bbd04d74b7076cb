/*
 * storecmds.cpp --
 *
 *	The script commands of the built-in store: Et_NewBuiltinFile, which
 *	registers a file at run time, and the replacement "source", which
 *	evaluates a built-in file's text straight from memory.
 */

#include "store/store.h"
#include "common/tclhelp.h"
#include "common/text.h"
#include "format/format.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using tclhelp::ObjRef;

/*
 * Sets the script name that "info script" reports, leaving the interpreter
 * result as it was. With a null name, returns the current one instead.
 */
Tcl_Obj *ScriptName(Tcl_Interp *interp, Tcl_Obj *newName)
{
    Tcl_Obj *words[3] = {Tcl_NewStringObj("::info", -1),
                         Tcl_NewStringObj("script", -1), newName};
    int count = newName ? 3 : 2;
    for (int i = 0; i < count; i++) {
        Tcl_IncrRefCount(words[i]);
    }
    Tcl_Obj *result = nullptr;
    if (Tcl_EvalObjv(interp, count, words, 0) == TCL_OK) {
        result = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(result);
    }
    for (int i = 0; i < count; i++) {
        Tcl_DecrRefCount(words[i]);
    }
    return result;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_NewBuiltinFileCmd --
 *
 *	"Et_NewBuiltinFile filename data": registers data (taken as bytes)
 *	under filename. Any name is accepted; an existing one is shadowed.
 *
 * Results:
 *	TCL_OK with an empty result, or TCL_ERROR with the usage message.
 *
 * Side effects:
 *	Adds a record to the store and tells Tcl that mounts changed.
 *
 *----------------------------------------------------------------------
 */

int Et_NewBuiltinFileCmd(void *, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "filename data");
        return TCL_ERROR;
    }
    Tcl_Size size;
    const unsigned char *bytes = tclengine::GetBytes(interp, objv[2], &size);
    if (bytes == nullptr) {
        return TCL_ERROR;
    }
    auto *data = static_cast<char *>(Tcl_Alloc(size + 1));
    std::memcpy(data, bytes, size);
    data[size] = '\0';
    Et_BuiltinAdd(Tcl_GetString(objv[1]), data, size);
    Et_BuiltinMountsChanged();
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/*
 * Tcl's own non-recursive evaluation of a host file (what its "source"
 * does): reads the file in the given encoding, or the system encoding,
 * and names it in "info script" while it runs.
 */
/* Tcl's own name, not in its public headers. */
/* NOLINTNEXTLINE(readability-identifier-naming) */
extern "C" int TclNREvalFile(Tcl_Interp *interp, Tcl_Obj *pathPtr,
                             const char *encodingName);

namespace {

/*
 * A host file through Tcl's own evaluation. With -nopkg the file is kept
 * out of the package's files as Tcl's "source" keeps it: the list that
 * Tcl's package loader records them in is set aside while the
 * evaluation starts.
 */
int EvalHostFile(Tcl_Interp *interp, Tcl_Obj *fileName,
                 const char *encodingName, bool noPkg)
{
    void **pkgFiles = nullptr;
    void *names = nullptr;
    if (noPkg) {
        pkgFiles = static_cast<void **>(
            Tcl_GetAssocData(interp, "tclPkgFiles", nullptr));
    }
    if (pkgFiles != nullptr) {
        names = *pkgFiles;
        *pkgFiles = nullptr;
    }
    int code = TclNREvalFile(interp, fileName, encodingName);
    if (pkgFiles != nullptr) {
        *pkgFiles = names;
    }
    return code;
}

/* The byte-order mark that Tcl drops from the start of a sourced file. */
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

/*
 * Finishes the evaluation of a built-in file: adds the file-and-line
 * line to the error trace, turns a file-level return, break or continue
 * into a normal end, and gives "info script" its old name back. The data
 * are the old script name, the file name and the evaluated script (or
 * null), whose references it releases.
 */
int SourceDone(void *data[], Tcl_Interp *interp, int code)
{
    auto *oldScript = static_cast<Tcl_Obj *>(data[0]);
    auto *fileName = static_cast<Tcl_Obj *>(data[1]);
    auto *script = static_cast<Tcl_Obj *>(data[2]);

    if (code == TCL_ERROR) {
        char *line = Et_FormatAlloc("\n    (file \"%.150s\" line %d)",
                                    Tcl_GetString(fileName),
                                    Tcl_GetErrorLine(interp));
        Tcl_AddErrorInfo(interp, line);
        Tcl_Free(line);
    } else if (code != TCL_OK) {
        ObjRef result(Tcl_GetObjResult(interp));
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, result.get());
        code = TCL_OK;
    }
    if (oldScript) {
        Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
        if (Tcl_Obj *set = ScriptName(interp, oldScript)) {
            Tcl_DecrRefCount(set);
        }
        Tcl_DecrRefCount(oldScript);
        code = Tcl_RestoreInterpState(interp, state);
    }
    Tcl_DecrRefCount(fileName);
    if (script != nullptr) {
        Tcl_DecrRefCount(script);
    }
    return code;
}

/*
 * The words of "::info coroutine", made once per thread and released when
 * Tcl ends the thread: a Tcl value may not be shared by the interpreters
 * of two threads (neither its reference count nor its cached command
 * lookup is safe across threads).
 */
thread_local Tcl_Obj *coroutineQuery[2];

void FreeCoroutineQuery(void *)
{
    for (Tcl_Obj *&word : coroutineQuery) {
        Tcl_DecrRefCount(word);
        word = nullptr;
    }
}

/*
 * Whether the interpreter runs a coroutine, where a sourced file may
 * yield and so must be evaluated without growing the C stack.
 */
bool InCoroutine(Tcl_Interp *interp)
{
    Tcl_Obj **words = coroutineQuery;
    if (words[0] == nullptr) {
        words[0] = Tcl_NewStringObj("::info", -1);
        words[1] = Tcl_NewStringObj("coroutine", -1);
        Tcl_IncrRefCount(words[0]);
        Tcl_IncrRefCount(words[1]);
        Tcl_CreateThreadExitHandler(FreeCoroutineQuery, nullptr);
    }
    if (Tcl_EvalObjv(interp, 2, words, 0) != TCL_OK) {
        return false;
    }
    Tcl_Size length;
    Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
    return length > 0;
}

/*
 * "file rename" with the store's sources refused. Tcl moves a file
 * between file systems by copying it and deleting the original, and the
 * store's files cannot be deleted: without this guard the copy would be
 * left behind under the new name beside an error.
 */
/*
 * Runs Tcl's command with the store's claims off when one of its path
 * arguments (from 'first' on) is the executable behind the mount point:
 * the executable is the host's file, so that "file copy" of it keeps its
 * permissions (Tcl copies across file systems without them) and the copy
 * runs. The path arguments are passed as fresh values, which no earlier
 * lookup tied to the store.
 */
int OnHostForMountPoint(Tcl_CmdInfo *original, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const objv[], int first)
{
    bool mount = false;
    for (int i = first; i < objc && !mount; i++) {
        mount = Et_BuiltinIsMountPoint(objv[i]);
    }
    if (!mount) {
        return original->objProc(original->objClientData, interp, objc, objv);
    }
    std::vector<Tcl_Obj *> words(objv, objv + objc);
    for (int i = first; i < objc; i++) {
        Tcl_Size length;
        const char *text = Tcl_GetStringFromObj(objv[i], &length);
        words[static_cast<size_t>(i)] = Tcl_NewStringObj(text, length);
        Tcl_IncrRefCount(words[static_cast<size_t>(i)]);
    }
    bool old = Et_BuiltinHostOnly(true);
    int code = original->objProc(original->objClientData, interp, objc,
                                 words.data());
    Et_BuiltinHostOnly(old);
    for (int i = first; i < objc; i++) {
        Tcl_DecrRefCount(words[static_cast<size_t>(i)]);
    }
    return code;
}

/* The index of the first argument after the options of "file copy" or
 * "file rename". */
int FirstPathArg(int objc, Tcl_Obj *const objv[])
{
    int i = 1;
    for (; i < objc - 1; i++) {
        const char *word = Tcl_GetString(objv[i]);
        if (word[0] != '-') {
            break;
        }
        if (std::strcmp(word, "--") == 0) {
            i++;
            break;
        }
    }
    return i;
}

int CopyGuardCmd(void *clientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const objv[])
{
    return OnHostForMountPoint(static_cast<Tcl_CmdInfo *>(clientData), interp,
                               objc, objv, FirstPathArg(objc, objv));
}

/*
 * "cd" into a directory that only the store has, named relative: Tcl's
 * current directory becomes its path under the mount point, so that [pwd]
 * names it and relative names resolve there (Tcl would otherwise note a
 * host path that does not exist and drop it at the next [pwd]).
 */
int CdGuardCmd(void *clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[])
{
    auto *original = static_cast<Tcl_CmdInfo *>(clientData);
    Tcl_Obj *target = objc == 2 ? Et_BuiltinChdirTarget(objv[1]) : nullptr;
    if (target == nullptr) {
        return original->objProc(original->objClientData, interp, objc, objv);
    }
    Tcl_IncrRefCount(target);
    Tcl_Obj *words[2] = {objv[0], target};
    int code = original->objProc(original->objClientData, interp, 2, words);
    Tcl_DecrRefCount(target);
    return code;
}

int RenameGuardCmd(void *clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[])
{
    auto *original = static_cast<Tcl_CmdInfo *>(clientData);
    int first = FirstPathArg(objc, objv);
    for (int i = first; i < objc - 1; i++) {
        if (Et_BuiltinClaims(objv[i])) {
            Tcl_SetErrno(EROFS);
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("error renaming \"%s\": %s",
                                                   Tcl_GetString(objv[i]),
                                                   Tcl_PosixError(interp)));
            return TCL_ERROR;
        }
    }
    return OnHostForMountPoint(original, interp, objc, objv, first);
}

/*
 * "file mkdir" acts on the host alone: a directory that the store implies
 * must not count as existing, or Tcl would report success and create
 * nothing.
 */
int MkdirGuardCmd(void *clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[])
{
    auto *original = static_cast<Tcl_CmdInfo *>(clientData);
    bool old = Et_BuiltinHostOnly(true);
    int code = original->objProc(original->objClientData, interp, objc, objv);
    Et_BuiltinHostOnly(old);
    return code;
}

void GuardDelete(void *clientData)
{
    auto *original = static_cast<Tcl_CmdInfo *>(clientData);
    if (original->deleteProc) {
        original->deleteProc(original->deleteData);
    }
    Tcl_Free(reinterpret_cast<char *>(original));
}

/*
 * Puts a guard in front of one of Tcl's commands (a file subcommand, cd),
 * once per interpreter; the guard calls Tcl's command, which lives on
 * unnamed.
 */
void Guard(Tcl_Interp *interp, const char *name, Tcl_ObjCmdProc *guard)
{
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, name, &info) || info.objProc == guard
        || info.objProc == nullptr) {
        return;
    }
    auto *original = reinterpret_cast<Tcl_CmdInfo *>(
        Tcl_Alloc(sizeof(Tcl_CmdInfo)));
    *original = info;
    /* Keep Tcl's command alive under no name; the guard calls it. */
    info.deleteProc = nullptr;
    Tcl_SetCommandInfo(interp, name, &info);
    Tcl_CreateObjCommand(interp, name, guard, original, GuardDelete);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_SourceNRCmd, Et_SourceObjCmd --
 *
 *	"source ?-encoding name? fileName" and, on Tcl 9, "source -nopkg
 *	fileName". A built-in file's text is
 *	evaluated in the caller's frame, up to its first NUL byte and, as
 *	Tcl's own "source" reads a file, up to its first Ctrl-Z (\x1A), after
 *	a leading byte-order mark; it is UTF-8, unless the file is stored as
 *	bytes and an encoding is named, which then decodes it. "info
 *	script" names the file while it runs. Other names go to Tcl's own
 *	file evaluation, which never grows the C stack; a built-in file
 *	is evaluated that way too inside a coroutine, so that it may yield,
 *	and in place otherwise.
 *
 * Results:
 *	TCL_ERROR for an error (an unknown encoding included), with the
 *	file-and-line line added to the error trace; any other completion
 *	code of a built-in file becomes TCL_OK with the result the script
 *	left.
 *
 *----------------------------------------------------------------------
 */

int Et_SourceNRCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Tcl_Obj *fileName;
    const char *encodingName = nullptr;
    bool noPkg = false;
    if (objc == 2) {
        fileName = objv[1];
    } else if (objc == 3 && tclengine::SourceTakesNoPkg) {
        static const char *const options[] = {"-nopkg", nullptr};
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", TCL_EXACT,
                                &index)
            != TCL_OK) {
            return TCL_ERROR;
        }
        noPkg = true;
        fileName = objv[2];
    } else if (objc == 4) {
        /* As Tcl's own: the option is spelt out, never abbreviated. */
        const char *option = Tcl_GetString(objv[1]);
        if (std::strcmp(option, "-encoding") != 0) {
            Et_FormatResult(interp, "bad option \"%s\": must be -encoding",
                            option);
            Tcl_SetErrorCode(interp, "TCL", "LOOKUP", "INDEX", "option", option,
                             nullptr);
            return TCL_ERROR;
        }
        encodingName = Tcl_GetString(objv[2]);
        fileName = objv[3];
    } else {
        Tcl_WrongNumArgs(interp, 1, objv, tclengine::SourceUsage);
        return TCL_ERROR;
    }

    const BuiltinFile *file = Et_BuiltinLookup(Tcl_GetString(fileName));
    if (file == nullptr) {
        return EvalHostFile(interp, fileName, encodingName, noPkg);
    }

    /* Read for this evaluation only: the copy goes when it ends. */
    BuiltinBytes stored = Et_BuiltinRead(file);
    std::string_view text(stored.data(), std::strlen(stored.data()));
    if (text.substr(0, Utf8Bom.size()) == Utf8Bom) {
        text.remove_prefix(Utf8Bom.size());
    }
    Tcl_DString decoded;
    Tcl_DStringInit(&decoded);
    if (encodingName != nullptr) {
        Tcl_Encoding encoding = Tcl_GetEncoding(interp, encodingName);
        if (encoding == nullptr) {
            return TCL_ERROR;
        }
        if (!Et_BuiltinIsText(file)) {
            Tcl_ExternalToUtfDString(encoding, text.data(),
                                     static_cast<Tcl_Size>(text.size()),
                                     &decoded);
            text = std::string_view(
                Tcl_DStringValue(&decoded),
                static_cast<size_t>(Tcl_DStringLength(&decoded)));
        }
        Tcl_FreeEncoding(encoding);
    }
    text = texthelp::ScriptText(text);

    bool mayYield = InCoroutine(interp);
    void *data[3] = {ScriptName(interp, nullptr), fileName, nullptr};
    Tcl_IncrRefCount(fileName);
    if (Tcl_Obj *set = ScriptName(interp, fileName)) {
        Tcl_DecrRefCount(set);
    }
    Tcl_ResetResult(interp);

    if (!mayYield) {
        /*
         * Nothing can yield: evaluate the stored text in place, which
         * for run-once scripts costs less than compiling them.
         */
        int code = Tcl_EvalEx(interp, text.data(),
                              static_cast<Tcl_Size>(text.size()), 0);
        Tcl_DStringFree(&decoded);
        return SourceDone(data, interp, code);
    }
    Tcl_Obj *script = Tcl_NewStringObj(text.data(),
                                       static_cast<Tcl_Size>(text.size()));
    Tcl_DStringFree(&decoded);
    Tcl_IncrRefCount(script);
    Tcl_NRAddCallback(interp, SourceDone, data[0], fileName, script, nullptr);
    return Tcl_NREvalObj(interp, script, 0);
}

int Et_SourceObjCmd(void *clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, Et_SourceNRCmd, clientData, objc, objv);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_SourceCmd --
 *
 *	The string-command form of "source": evaluates like Et_SourceObjCmd.
 *	When it is the interpreter's "source", it first puts the commands
 *	of Et_BuiltinCreateCommands in its place, so that later calls do
 *	not block coroutines.
 *
 *----------------------------------------------------------------------
 */

int Et_SourceCmd(void *clientData, Tcl_Interp *interp, int argc,
                 const char *argv[])
{
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, "::source", &info)
        && !info.isNativeObjectProc && info.proc == Et_SourceCmd) {
        Et_BuiltinCreateCommands(interp);
    }
    Tcl_Obj **objv = reinterpret_cast<Tcl_Obj **>(
        Tcl_Alloc(sizeof(Tcl_Obj *) * static_cast<unsigned>(argc)));
    for (int i = 0; i < argc; i++) {
        objv[i] = Tcl_NewStringObj(argv[i], -1);
        Tcl_IncrRefCount(objv[i]);
    }
    int code = Tcl_NRCallObjProc(interp, Et_SourceNRCmd, clientData, argc,
                                 objv);
    for (int i = 0; i < argc; i++) {
        Tcl_DecrRefCount(objv[i]);
    }
    Tcl_Free(reinterpret_cast<char *>(objv));
    return code;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinCreateCommands --
 *
 *	Creates Et_NewBuiltinFile and the non-recursive "source", guards
 *	"file rename" against moving built-in files, makes "file mkdir"
 *	create on the host what the store only implies, lets "file copy"
 *	and "file rename" of the executable act on the host's file, and
 *	lets "cd" into a directory of the store move Tcl's current
 *	directory there.
 *
 * Side effects:
 *	Replaces the interpreter's "source"; wraps ::tcl::file::rename,
 *	::tcl::file::copy, ::tcl::file::mkdir and ::cd.
 *
 *----------------------------------------------------------------------
 */

void Et_BuiltinCreateCommands(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "Et_NewBuiltinFile", Et_NewBuiltinFileCmd,
                         nullptr, nullptr);
    Tcl_NRCreateCommand(interp, "::source", Et_SourceObjCmd, Et_SourceNRCmd,
                        nullptr, nullptr);
    Guard(interp, "::tcl::file::rename", RenameGuardCmd);
    Guard(interp, "::tcl::file::copy", CopyGuardCmd);
    Guard(interp, "::tcl::file::mkdir", MkdirGuardCmd);
    Guard(interp, "::cd", CdGuardCmd);
}
