/*
 * tclengine.h --
 *
 *	What differs in Tcl's C API between the two engines the runtimes
 *	are built on, Tcl 8.6 and Tcl 9.0, so that every other source is
 *	written once: lengths as Tcl_Size, evaluation of a script string,
 *	the pre-init script, and the bytes of a value; on Windows, Tcl's
 *	main loop on UTF-16 arguments, errno from a Windows error and the
 *	conversions between UTF-8 and UTF-16. The channel type's layout is the store channel's own concern
 *	(store/channel.cpp).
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

#ifdef _WIN32
/*
 * Tcl's main loop on UTF-16 arguments; tcl.h declares it for UNICODE
 * builds only. Tcl 9 takes them as unsigned short, Tcl 8.6 as wchar_t:
 * the same 16-bit units on Windows.
 */
#if STOWCASK_TCL9
extern "C" TCL_NORETURN void Tcl_MainExW(Tcl_Size argc, unsigned short **argv,
                                         Tcl_AppInitProc *appInitProc,
                                         Tcl_Interp *interp);
#else
extern "C" void Tcl_MainExW(int argc, wchar_t **argv,
                            Tcl_AppInitProc *appInitProc, Tcl_Interp *interp);
#endif

/* Runs Tcl's main loop with the program's UTF-16 arguments. */
inline void MainW(int argc, wchar_t **argv, Tcl_AppInitProc *appInitProc,
                  Tcl_Interp *interp)
{
#if STOWCASK_TCL9
    Tcl_MainExW(argc, reinterpret_cast<unsigned short **>(argv), appInitProc,
                interp);
#else
    Tcl_MainExW(argc, argv, appInitProc, interp);
#endif
}

/*
 * Sets errno from a Windows error code as Tcl's own file commands do:
 * Tcl 9 has Tcl_WinConvertError in its public API, Tcl 8.6 the internal
 * TclWinConvertError.
 */
#if !STOWCASK_TCL9
extern "C" void TclWinConvertError(unsigned long errCode); /* DWORD */
#endif
inline void SetErrnoFromWindows(unsigned long error)
{
#if STOWCASK_TCL9
    Tcl_WinConvertError(static_cast<unsigned>(error));
#else
    TclWinConvertError(error);
#endif
}

/*
 * UTF-8 from UTF-16 (UNITS 16-bit units, or up to a null when negative),
 * appended to DS; the result points at DS's value. Tcl 8.6's conversion
 * counts bytes and is declared on TCHAR, Tcl 9's counts units. Both give
 * every unit, a lone surrogate included, its interpreter form.
 */
inline char *WideToUtf(const wchar_t *wide, Tcl_Size units, Tcl_DString *ds)
{
#if STOWCASK_TCL9
    return Tcl_Char16ToUtfDString(
        reinterpret_cast<const unsigned short *>(wide), units, ds);
#else
    return Tcl_WinTCharToUtf(reinterpret_cast<const TCHAR *>(wide),
                             units < 0 ? -1 : units * int(sizeof(wchar_t)), ds);
#endif
}

/*
 * UTF-16 from UTF-8 (LENGTH bytes, or up to a null when negative), into
 * DS, whose length then counts bytes; null-terminated.
 */
inline const wchar_t *UtfToWide(const char *utf, Tcl_Size length,
                                Tcl_DString *ds)
{
#if STOWCASK_TCL9
    return reinterpret_cast<const wchar_t *>(
        Tcl_UtfToChar16DString(utf, length, ds));
#else
    return reinterpret_cast<const wchar_t *>(
        Tcl_WinUtfToTChar(utf, length, ds));
#endif
}
#endif /* _WIN32 */

} // namespace tclengine

#endif /* STOWCASK_COMMON_TCLENGINE_H */
