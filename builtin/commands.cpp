/*
 * commands.cpp --
 *
 *	The script commands of the built-in store: Et_NewBuiltinFile, which
 *	registers a file at run time, and the replacement "source", which
 *	evaluates a built-in file's text straight from memory.
 */

#include "builtin/store.h"
#include "format/format.h"

#include <cstring>

namespace {

/* Holds a reference to a Tcl value for the life of a scope. */
class ObjRef {
public:
    explicit ObjRef(Tcl_Obj *obj) : obj_(obj) { Tcl_IncrRefCount(obj_); }
    ~ObjRef() { Tcl_DecrRefCount(obj_); }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
    Tcl_Obj *get() const { return obj_; }

private:
    Tcl_Obj *obj_;
};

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
    int size;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(objv[2], &size);
    char *data = Tcl_Alloc(size + 1);
    std::memcpy(data, bytes, size);
    data[size] = '\0';
    Et_BuiltinAdd(Tcl_GetString(objv[1]), data, size);
    Et_BuiltinMountsChanged();
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_SourceCmd --
 *
 *	"source ?-encoding name? fileName". A built-in file's text is
 *	evaluated directly in the caller's frame, up to its first NUL byte
 *	and without conversion (it is UTF-8); "info script" names the file
 *	while it runs. Other names go to Tcl's own file evaluation.
 *
 * Results:
 *	TCL_ERROR for an error, with the file-and-line line added to the
 *	error trace; any other completion code of a built-in file becomes
 *	TCL_OK with the result the script left.
 *
 *----------------------------------------------------------------------
 */

int Et_SourceCmd(void *, Tcl_Interp *interp, int argc, const char *argv[])
{
    const char *fileName;
    const char *encoding = nullptr;
    if (argc == 2) {
        fileName = argv[1];
    } else if (argc == 4 && std::strcmp(argv[1], "-encoding") == 0) {
        encoding = argv[2];
        fileName = argv[3];
    } else {
        Et_FormatResult(interp, "wrong # args: should be \"%s FILENAME\"",
                        argv[0]);
        return TCL_ERROR;
    }

    const BuiltinFile *file = Et_BuiltinLookup(fileName);
    if (file == nullptr) {
        if (encoding == nullptr) {
            return Tcl_EvalFile(interp, fileName);
        }
        ObjRef path(Tcl_NewStringObj(fileName, -1));
        return Tcl_FSEvalFileEx(interp, path.get(), encoding);
    }

    Tcl_Obj *oldScript = ScriptName(interp, nullptr);
    ObjRef newScript(Tcl_NewStringObj(fileName, -1));
    if (Tcl_Obj *set = ScriptName(interp, newScript.get())) {
        Tcl_DecrRefCount(set);
    }
    Tcl_ResetResult(interp);

    int code = Tcl_EvalEx(interp, file->data,
                          static_cast<int>(std::strlen(file->data)), 0);
    if (code == TCL_ERROR) {
        char *line = Et_FormatAlloc("\n    (file \"%.150s\" line %d)",
                                    fileName, Tcl_GetErrorLine(interp));
        Tcl_AddErrorInfo(interp, line);
        Tcl_Free(line);
    } else if (code != TCL_OK) {
        /* A file-level return, break or continue completes the file. */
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
    return code;
}
