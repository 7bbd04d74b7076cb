/*
 * subcommands.h --
 *
 *	Commands with subcommands, written as Tcl's own ensembles are: a
 *	constant table of {name, procedure, count of words, usage}, ended by
 *	a row whose name is null, and one dispatcher that finds the row
 *	(Tcl_GetIndexFromObjStruct, with its "bad subcommand" message),
 *	checks the count of words and calls the procedure.
 */

#ifndef STOWCASK_COMMON_SUBCOMMANDS_H
#define STOWCASK_COMMON_SUBCOMMANDS_H

#include <tcl.h>

namespace tclhelp {

struct Subcommand {
    const char *name; /* first, for Tcl_GetIndexFromObjStruct */
    /* Called with the words after the subcommand's name. */
    int (*proc)(Tcl_Interp *interp, Tcl_Obj *const args[]);
    int words;         /* how many words follow the name */
    const char *usage; /* what they are, for "wrong # args"; null: none */
};

/*
 * Runs the subcommand objv[1] of the table, or sets the error: too few
 * words, an unknown subcommand or a wrong count of words for it.
 */
inline int DispatchSubcommand(const Subcommand *table, Tcl_Interp *interp,
                              int objc, Tcl_Obj *const objv[])
{
    int index;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], table, sizeof(Subcommand),
                                  "subcommand", 0, &index)
        != TCL_OK) {
        return TCL_ERROR;
    }
    const Subcommand &sub = table[index];
    if (objc != 2 + sub.words) {
        Tcl_WrongNumArgs(interp, 2, objv, sub.usage);
        return TCL_ERROR;
    }
    return sub.proc(interp, objv + 2);
}

} // namespace tclhelp

#endif /* STOWCASK_COMMON_SUBCOMMANDS_H */
