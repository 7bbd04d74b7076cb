/*
 * tclengine.h --
 *
 *	What differs in Tcl's C API between the two engines the runtimes
 *	are built on, Tcl 8.6 and Tcl 9.0, so that every other source is
 *	written once: lengths as Tcl_Size, evaluation of a script string,
 *	the pre-init script, and the bytes of a value. The channel type's layout is the store
 *	channel's own concern (store/channel.cpp), the entry into Tcl's main
 *	loop the process entry's (runtime/main.cpp).
 */

#ifndef STOWCASK_COMMON_TCLENGINE_H
#define STOWCASK_COMMON_TCLENGINE_H

#include <tcl.h>

/* 1 when built against Tcl 9, for the few places whose code differs. */
#if TCL_MAJOR_VERSION >= 9
#define STOWCASK_TCL9 1
#else
#define STOWCASK_TCL9 0
#endif

/* Tcl 9's type of lengths, counts and indexes; int in Tcl 8.6. */
#if !STOWCASK_TCL9 && !defined(TCL_SIZE_MAX)
typedef int Tcl_Size;
#endif

#if !STOWCASK_TCL9
/* Tcl 8.6's hook for a script run by Tcl_Init before its own (tclInt.h). */
extern "C" const char *TclSetPreInitScript(const char *string);
#endif

namespace tclengine {

/* Sets the script that Tcl_Init runs before init.tcl in every new interpreter. */
inline const char *SetPreInitScript(const char *script)
{
#if STOWCASK_TCL9
    return Tcl_SetPreInitScript(script);
#else
    return TclSetPreInitScript(script);
#endif
}

/* Evaluates a script string in the current frame (Tcl_Eval of 8.6). */
inline int Eval(Tcl_Interp *interp, const char *script)
{
#if STOWCASK_TCL9
    return Tcl_EvalEx(interp, script, TCL_INDEX_NONE, 0);
#else
    return Tcl_Eval(interp, script);
#endif
}

/* Evaluates a script string at the global level (Tcl_GlobalEval of 8.6). */
inline int GlobalEval(Tcl_Interp *interp, const char *script)
{
#if STOWCASK_TCL9
    return Tcl_EvalEx(interp, script, TCL_INDEX_NONE, TCL_EVAL_GLOBAL);
#else
    return Tcl_GlobalEval(interp, script);
#endif
}

/*
 * The bytes of a value. Tcl 8.6 takes each character's low byte; Tcl 9
 * refuses a value with a character above U+00FF: null, with the message
 * in the interpreter's result (when there is one).
 */
inline const unsigned char *GetBytes(Tcl_Interp *interp, Tcl_Obj *obj,
                                     Tcl_Size *lengthPtr)
{
#if STOWCASK_TCL9
    return Tcl_GetBytesFromObj(interp, obj, lengthPtr);
#else
    (void)interp;
    return Tcl_GetByteArrayFromObj(obj, lengthPtr);
#endif
}

/*
 * The arguments of "source" as Tcl's own usage message names them, and
 * whether it takes "-nopkg" (Tcl 9's package loader sources the files of
 * a package with it, so that they are not counted as the package's own
 * files in "package files").
 */
#if STOWCASK_TCL9
inline constexpr const char *SourceUsage = "?-encoding encoding? fileName";
inline constexpr bool SourceTakesNoPkg = true;
#else
inline constexpr const char *SourceUsage = "?-encoding name? fileName";
inline constexpr bool SourceTakesNoPkg = false;
#endif

} // namespace tclengine

#endif /* STOWCASK_COMMON_TCLENGINE_H */
