/*
 * damage.h --
 *
 *	How a damaged wrapped file is reported, in the same words by every
 *	command that reads one (the launcher's walk and probe, --list,
 *	--verify, --extract): the message left in the interpreter and its
 *	error code, whose first two words start-up uses to report just the
 *	message, without the trace of its own steps.
 */

#ifndef STOWCASK_COMMON_DAMAGE_H
#define STOWCASK_COMMON_DAMAGE_H

#include <tcl.h>

#include <string>

namespace damage {

/* Leaves "WHERE is corrupted: DETAIL" in the interpreter. */
inline int Corrupted(Tcl_Interp *interp, const char *where,
                     const std::string &detail)
{
    Tcl_SetObjResult(
        interp, Tcl_ObjPrintf("%s is corrupted: %s", where, detail.c_str()));
    Tcl_SetErrorCode(interp, "STOWCASK", "CORRUPTED", nullptr);
    return TCL_ERROR;
}

/*
 * Leaves "WHERE has lost its attached application (WHY)" in the
 * interpreter: a wrapped executable, by its marker, that carries no
 * attachments. A kind of damage, told apart by the last word of the code.
 */
inline int Lost(Tcl_Interp *interp, const char *where, const char *why)
{
    Tcl_SetObjResult(
        interp,
        Tcl_ObjPrintf("%s has lost its attached application (%s)", where, why));
    Tcl_SetErrorCode(interp, "STOWCASK", "CORRUPTED", "LOST", nullptr);
    return TCL_ERROR;
}

/* What a stripped wrapped executable is told. */
inline constexpr const char
    *StrippedHint = "the file ends with its executable "
                    "image: it was stripped, or cut short; "
                    "wrap the application again";

/*
 * Leaves "WHERE cannot run its attached application: WHY" in the
 * interpreter: a wrapped executable, by its marker, that cannot read its
 * own file.
 */
inline int Unreadable(Tcl_Interp *interp, const char *where, const char *why)
{
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("%s cannot run its attached application: %s",
                                   where, why));
    Tcl_SetErrorCode(interp, "STOWCASK", "UNREADABLE", nullptr);
    return TCL_ERROR;
}

} // namespace damage

#endif /* STOWCASK_COMMON_DAMAGE_H */
