/*
 * extract.cpp --
 *
 *	The command "_stowcask_extractfiles" of --extract: the plan of an
 *	extraction (archive/extractplan.h), the look at what already lies
 *	beneath the target, and the writing of one file from the records of
 *	a wrapped executable through the back end of this system.
 */

#include "tool/extract.h"

#include "archive/extractplan.h"
#include "commands/commands.h"
#include "common/readat.h"
#include "common/subcommands.h"
#include "common/tclhelp.h"
#include "process/process.h"
#include "tool/tool.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tclhelp::FromUtf8;
using tclhelp::ToUtf8;

bool Parts(Tcl_Interp *interp, Tcl_Obj *list, std::vector<std::string> &parts)
{
    Tcl_Size n;
    Tcl_Obj **elements;
    if (Tcl_ListObjGetElements(interp, list, &n, &elements) != TCL_OK) {
        return false;
    }
    for (int i = 0; i < n; i++) {
        parts.push_back(ToUtf8(elements[i]));
    }
    return true;
}

/*
 * Whether content that starts with these bytes is a program: a script
 * with "#!", an ELF or a PE executable. The archive keeps no file mode,
 * so this is what decides one.
 */
bool LooksExecutable(const unsigned char *head, size_t n)
{
    return (n >= 2 && head[0] == '#' && head[1] == '!')
           || (n >= 4
               && std::memcmp(head,
                              "\x7f"
                              "ELF",
                              4)
                      == 0)
           || (n >= 2 && head[0] == 'M' && head[1] == 'Z');
}

/* "plan dir contain records": see Et_ExtractFilesCmd. */
int Plan(Tcl_Interp *interp, Tcl_Obj *dir, Tcl_Obj *containObj,
         Tcl_Obj *records)
{
    int contain;
    Tcl_Size n;
    Tcl_Obj **elements;
    if (Tcl_GetBooleanFromObj(interp, containObj, &contain) != TCL_OK
        || Tcl_ListObjGetElements(interp, records, &n, &elements) != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<archive::PlanInput> inputs;
    for (int i = 0; i < n; i++) {
        Tcl_Obj *kind;
        Tcl_Obj *name;
        if (Tcl_ListObjIndex(interp, elements[i], 1, &kind) != TCL_OK
            || Tcl_ListObjIndex(interp, elements[i], 4, &name) != TCL_OK) {
            return TCL_ERROR;
        }
        if (kind == nullptr || name == nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("malformed record", -1));
            return TCL_ERROR;
        }
        std::string word = Tcl_GetString(kind);
        inputs.push_back(archive::PlanInput{
            ToUtf8(name), word == "package" || word == "stubless"});
    }
    archive::Plan plan = archive::PlanExtraction(inputs, contain != 0,
                                                 ToUtf8(dir));
    if (!plan.error.empty()) {
        Tcl_SetObjResult(interp, FromUtf8(plan.error));
        Tcl_SetErrorCode(interp, "STOWCASK", "REFUSED", nullptr);
        return TCL_ERROR;
    }
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (const archive::PlanItem &item : plan.items) {
        Tcl_Obj *parts = Tcl_NewListObj(0, nullptr);
        for (const std::string &part : item.parts) {
            Tcl_ListObjAppendElement(nullptr, parts, FromUtf8(part));
        }
        Tcl_Obj *pair[2] = {Tcl_NewIntObj(static_cast<int>(item.record)),
                            parts};
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(2, pair));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/*
 * "write dir parts app kind position size time stub force": see
 * Et_ExtractFilesCmd.
 */
int Write(Tcl_Interp *interp, Tcl_Obj *const words[])
{
    std::vector<std::string> parts;
    Tcl_WideInt position, size, time, stub;
    int force;
    if (!Parts(interp, words[1], parts)
        || Tcl_GetWideIntFromObj(interp, words[4], &position) != TCL_OK
        || Tcl_GetWideIntFromObj(interp, words[5], &size) != TCL_OK
        || Tcl_GetWideIntFromObj(interp, words[6], &time) != TCL_OK
        || Tcl_GetWideIntFromObj(interp, words[7], &stub) != TCL_OK
        || Tcl_GetBooleanFromObj(interp, words[8], &force) != TCL_OK) {
        return TCL_ERROR;
    }
    std::string kind = Tcl_GetString(words[3]);
    bool scrambled = kind == "scrambled";
    bool stubless = kind == "stubless";
    OpenFile in(interp, words[2]);
    if (!in.ok()) {
        return TCL_ERROR;
    }
    /* Whether the file is a program, from its first bytes. */
    unsigned char head[4] = {};
    size_t headSize = static_cast<size_t>(std::min<Tcl_WideInt>(size, 4));
    bool executable = stubless;
    if (!stubless) {
        if (!in.reader().Read(position, reinterpret_cast<char *>(head),
                              static_cast<int64_t>(headSize))) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("error reading \"%s\"",
                                                   Tcl_GetString(words[2])));
            return TCL_ERROR;
        }
        if (scrambled) {
            Et_Scramble(head, headSize);
        }
        executable = LooksExecutable(head, headSize);
    }
    auto produce = [&](const extract::Sink &sink, std::string *why) {
        /* A multiple of the scrambler's pattern, so pieces unscramble alike. */
        constexpr int64_t Piece = int64_t{112} * 9362;
        std::vector<char> buffer(static_cast<size_t>(Piece));
        auto copy = [&](int64_t from, int64_t n, bool unscramble) {
            for (int64_t done = 0; done < n;) {
                int64_t chunk = std::min(Piece, n - done);
                if (!in.reader().Read(from + done, buffer.data(), chunk)) {
                    *why = std::string("error reading ")
                           + Tcl_GetString(words[2]);
                    return false;
                }
                if (unscramble) {
                    Et_Scramble(
                        reinterpret_cast<unsigned char *>(buffer.data()),
                        static_cast<size_t>(chunk));
                }
                if (!sink(buffer.data(), static_cast<size_t>(chunk))) {
                    return false;
                }
                done += chunk;
            }
            return true;
        };
        /* A wrapped package gets the application's own stub back. */
        return (!stubless || copy(0, stub, false))
               && copy(position, size, scrambled);
    };
    /* An interruption removes the temporary file, as the wrapping tool's. */
    auto temporary = [interp](const std::string &path) {
        Tcl_Obj *args[2] = {Tcl_NewStringObj("_stowcask_removeonsignal", -1),
                            FromUtf8(path)};
        for (Tcl_Obj *arg : args) {
            Tcl_IncrRefCount(arg);
        }
        Et_RemoveOnSignalCmd(nullptr, interp, 2, args);
        for (Tcl_Obj *arg : args) {
            Tcl_DecrRefCount(arg);
        }
    };
    std::string why;
    if (!extract::Et_WriteBeneath(words[0], parts, executable, time, force != 0,
                                  produce, &why, temporary)) {
        Tcl_SetObjResult(interp, FromUtf8(why));
        return TCL_ERROR;
    }
    return TCL_OK;
}

/* "_stowcask_extractfiles plan dir contain records" */
int PlanCmd(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    return Plan(interp, args[0], args[1], args[2]);
}

/* "_stowcask_extractfiles look dir parts" */
int Look(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    std::vector<std::string> parts;
    if (!Parts(interp, args[1], parts)) {
        return TCL_ERROR;
    }
    extract::Look look = extract::Et_LookBeneath(args[0], parts);
    Tcl_Obj *fields[3] = {Tcl_NewStringObj(look.state.c_str(), -1),
                          Tcl_NewIntObj(static_cast<int>(look.depth)),
                          FromUtf8(look.why)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(3, fields));
    return TCL_OK;
}

constexpr tclhelp::Subcommand Subcommands[] = {
    {"plan", PlanCmd, 3, "dir contain records"},
    {"look", Look, 2, "dir parts"},
    {"write", Write, 9, "dir parts app kind position size time stub force"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_ExtractFilesCmd --
 *
 *	The writer of --extract:
 *	    _stowcask_extractfiles plan dir contain records
 *		the plan for records as "_stowcask_archive records" gives
 *		them: a list of {index parts}, index into records and parts
 *		the components beneath dir, one per file to write;
 *		TCL_ERROR with error code {STOWCASK REFUSED} and the message
 *		for a name that cannot be written (see extractplan.h);
 *	    _stowcask_extractfiles look dir parts
 *		{state depth why}: what lies at parts beneath dir, found
 *		without following links (see extract.h);
 *	    _stowcask_extractfiles write dir parts app kind position size
 *		    time stub force
 *		writes the record at position (size bytes, of the kind's
 *		word) of the file app beneath dir, unscrambled, a stubless
 *		package with the first stub bytes of app in front, with the
 *		time; an existing file or link is replaced only with force.
 *		A file whose content starts with "#!" or is an ELF or PE
 *		executable gets mode 0755, others 0644, less the umask.
 *
 * Results:
 *	TCL_OK; TCL_ERROR with a message naming the path.
 *
 *----------------------------------------------------------------------
 */

int Et_ExtractFilesCmd(void *, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const objv[])
{
    return tclhelp::DispatchSubcommand(Subcommands, interp, objc, objv);
}
