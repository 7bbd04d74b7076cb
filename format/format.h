/*
 * format.h --
 *
 *	The formatting engine: a printf-style formatter with conversions of
 *	its own (%q quoting for interpreter commands, %z, %r, %b, %', the
 *	centre flag) and the front ends that send its text to a new string,
 *	a dynamic string, a value object, the interpreter result, or straight
 *	into evaluation.
 */

#ifndef STOWCASK_FORMAT_H
#define STOWCASK_FORMAT_H

#include <tcl.h>

#include <cstdarg>

/*
 * The output routine of the engine. It receives the caller's context, a
 * piece of text (not NUL-terminated, valid only during the call) and its
 * length, which is always at least 1.
 */
using FormatSink = void (*)(void *context, const char *text, int length);

/*
 * The evaluation-trace flag. When non-zero, Et_FormatEval and
 * Et_FormatGlobalEval write each command and its completion code with the
 * result to standard output. Start-up links it to the script variable
 * Et_EvalTrace.
 */
extern int Et_EvalTraceFlag;

int Et_FormatCore(FormatSink sink, void *context, const char *format,
                  va_list args);
char *Et_FormatAlloc(const char *format, ...);
char *Et_FormatAllocV(const char *format, va_list args);
char *Et_FormatDString(Tcl_DString *dsPtr, const char *format, ...);
int Et_FormatObj(Tcl_Obj *objPtr, const char *format, ...);
void Et_FormatResult(Tcl_Interp *interp, const char *format, ...);
int Et_FormatEval(Tcl_Interp *interp, const char *format, ...);
int Et_FormatGlobalEval(Tcl_Interp *interp, const char *format, ...);

#endif /* STOWCASK_FORMAT_H */
