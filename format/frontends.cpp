/*
 * frontends.cpp --
 *
 *	The front ends of the formatting engine, one for each place the text
 *	can go: a new string, a dynamic string, a value object, the
 *	interpreter result, or a command evaluated at once. Also the
 *	evaluation-trace flag that the evaluating front ends read.
 */

#include "format/engine.h"

#include "common/tclengine.h"

#include <cstdio>
#include <cstring>

int Et_EvalTraceFlag = 0;

/*
 *----------------------------------------------------------------------
 *
 * Et_FormatBufferAppend --
 *
 *	Sink that appends a piece of text to a FormatBuffer. When the piece
 *	does not fit, the capacity becomes used + 2 * length + 1 (at most
 *	what the longest text and its NUL need): the first
 *	growth moves the text from the base area into a new heap block,
 *	later ones resize that block.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	May allocate or reallocate the buffer's heap block.
 *
 *----------------------------------------------------------------------
 */

void Et_FormatBufferAppend(void *context, const char *text, int length)
{
    auto *buf = static_cast<FormatBuffer *>(context);
    auto n = static_cast<std::size_t>(length);

    if (buf->used + n + 1 > buf->capacity) {
        /*
         * The engine never produces more than ET_TEXT_MAX bytes, so the
         * capacity needs no more than that and its NUL.
         */

        buf->capacity = buf->used + 2 * n + 1;
        if (buf->capacity > ET_TEXT_MAX + 1) {
            buf->capacity = ET_TEXT_MAX + 1;
        }
        if (buf->used + n + 1 > buf->capacity) {
            Et_FormatTooLong(buf->used + n);
        }
        if (buf->text == buf->base) {
            auto *block = static_cast<char *>(
                Tcl_Alloc(static_cast<unsigned>(buf->capacity)));
            std::memcpy(block, buf->text, buf->used);
            buf->text = block;
        } else {
            buf->text = static_cast<char *>(
                Tcl_Realloc(buf->text, static_cast<unsigned>(buf->capacity)));
        }
    }
    std::memcpy(buf->text + buf->used, text, n);
    buf->used += n;
    buf->text[buf->used] = '\0';
}

/*
 *----------------------------------------------------------------------
 *
 * Et_FormatDStringAppend --
 *
 *	Sink that appends a piece of text to a Tcl_DString.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The dynamic string grows.
 *
 *----------------------------------------------------------------------
 */

void Et_FormatDStringAppend(void *context, const char *text, int length)
{
    Tcl_DStringAppend(static_cast<Tcl_DString *>(context), text, length);
}

namespace {

/*
 * Sink of Et_FormatObj: appends to an unshared value object.
 */
void ObjAppend(void *context, const char *text, int length)
{
    Tcl_AppendToObj(static_cast<Tcl_Obj *>(context), text, length);
}

/*
 * Builds the command text, evaluates it with 'evalProc' and writes the
 * trace lines when the trace flag is on; the flag is read again after the
 * evaluation, which may change it.
 */
int FormatAndEvaluate(Tcl_Interp *interp,
                      int (*evalProc)(Tcl_Interp *, const char *),
                      const char *format, va_list args)
{
    char *command = Et_FormatAllocV(format, args);

    if (Et_EvalTraceFlag) {
        std::printf("%s\n", command);
        std::fflush(stdout);
    }
    int code = evalProc(interp, command);
    if (Et_EvalTraceFlag) {
        std::printf("%d %s\n", code, Tcl_GetStringResult(interp));
        std::fflush(stdout);
    }
    Tcl_Free(command);
    return code;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_FormatAllocV, Et_FormatAlloc --
 *
 *	Formats into a newly allocated string. The text is collected in a
 *	200-byte area of this frame and moves to the heap only when it
 *	outgrows it.
 *
 * Results:
 *	A NUL-terminated string from Tcl_Alloc, exactly as large as it needs
 *	to be; the caller releases it with Tcl_Free.
 *
 *----------------------------------------------------------------------
 */

char *Et_FormatAllocV(const char *format, va_list args)
{
    char base[ET_BUFFER_BASE];
    FormatBuffer buf{base, base, 0, ET_BUFFER_BASE};
    base[0] = '\0';

    Et_FormatCore(Et_FormatBufferAppend, &buf, format, args);
    if (buf.text == buf.base) {
        auto *result = static_cast<char *>(
            Tcl_Alloc(static_cast<unsigned>(buf.used + 1)));
        std::memcpy(result, buf.text, buf.used + 1);
        return result;
    }
    return static_cast<char *>(
        Tcl_Realloc(buf.text, static_cast<unsigned>(buf.used + 1)));
}

char *Et_FormatAlloc(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *result = Et_FormatAllocV(format, args);
    va_end(args);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_FormatDString --
 *
 *	Appends formatted text to a dynamic string.
 *
 * Results:
 *	The dynamic string's text pointer after the append.
 *
 *----------------------------------------------------------------------
 */

char *Et_FormatDString(Tcl_DString *dsPtr, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Et_FormatCore(Et_FormatDStringAppend, dsPtr, format, args);
    va_end(args);
    return Tcl_DStringValue(dsPtr);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_FormatObj --
 *
 *	Appends formatted text to a value object, which must be unshared.
 *
 * Results:
 *	The engine's result: the number of characters appended, or -1 when
 *	the format ends in a lone '%'.
 *
 *----------------------------------------------------------------------
 */

int Et_FormatObj(Tcl_Obj *objPtr, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = Et_FormatCore(ObjAppend, objPtr, format, args);
    va_end(args);
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_FormatResult --
 *
 *	Sets the interpreter result to formatted text.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	The previous result is replaced.
 *
 *----------------------------------------------------------------------
 */

void Et_FormatResult(Tcl_Interp *interp, const char *format, ...)
{
    Tcl_DString ds;
    va_list args;

    Tcl_DStringInit(&ds);
    va_start(args, format);
    Et_FormatCore(Et_FormatDStringAppend, &ds, format, args);
    va_end(args);
    Tcl_DStringResult(interp, &ds);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_FormatEval, Et_FormatGlobalEval --
 *
 *	Formats a command and evaluates it, in the current frame or at
 *	global level. With the trace flag on, the command is written to
 *	standard output before the evaluation, and the completion code and
 *	result after it.
 *
 * Results:
 *	The completion code of the evaluation; the interpreter result is
 *	left as the evaluation left it.
 *
 * Side effects:
 *	Whatever the command does.
 *
 *----------------------------------------------------------------------
 */

int Et_FormatEval(Tcl_Interp *interp, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int code = FormatAndEvaluate(interp, tclengine::Eval, format, args);
    va_end(args);
    return code;
}

int Et_FormatGlobalEval(Tcl_Interp *interp, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int code = FormatAndEvaluate(interp, tclengine::GlobalEval, format, args);
    va_end(args);
    return code;
}
