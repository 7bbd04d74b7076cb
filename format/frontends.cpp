/*
 * frontends.cpp --
 *
 *	The front ends of the formatting engine, one for each place the text
 *	can go: a new string, a dynamic string, a value object, the
 *	interpreter result, or a command evaluated at once. Also the
 *	evaluation-trace flag that the evaluating front ends read.
 *
 *	On Tcl 9 every front end gives the text as Tcl 9 reads its bytes
 *	(TclText): the engine copies the bytes of its format and string
 *	arguments as they are, and Tcl 9 reads a byte that does not stand in
 *	a UTF-8 sequence as a character of its own, but not always the same
 *	way: Tcl_AppendToObj turns an object into characters when a piece
 *	starts inside a sequence, and the parser's substitutions append in
 *	pieces. The text is therefore made whole UTF-8 first, with each such
 *	byte the character Tcl 9 reads it as (its "tcl8" profile), and the
 *	value object gets it in one piece.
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
 * The offset of the first byte of text[0, length) that Tcl reads as a
 * character of its own although it is 0x80 or above (a byte that begins
 * no sequence, or a sequence cut short), or -1 when there is none. 'p' is
 * where the scan starts.
 */
Tcl_Size NextLoneByte(const char *text, Tcl_Size length, Tcl_Size p)
{
    while (p < length) {
        if (static_cast<unsigned char>(text[p]) < 0x80) {
            p++;
            continue;
        }
        Tcl_UniChar ch;
        int n = Tcl_UtfCharComplete(text + p, length - p) != 0
                    ? static_cast<int>(Tcl_UtfToUniChar(text + p, &ch))
                    : 1;
        if (n == 1) {
            return p;
        }
        p += n;
    }
    return -1;
}

/*
 * TclText: on Tcl 9, when text[0, length) has bytes that Tcl reads as
 * characters of their own, stores in 'ds' (initialised here) the same
 * text with each of them written as the UTF-8 of that character (cp1252
 * for 0x80 to 0x9F, Latin-1 above), and returns true; every other byte
 * and sequence stays as it was. False, with 'ds' untouched, when the text
 * is Tcl's already, and always on Tcl 8.6, which keeps the bytes of a
 * string as they are. Ends the process through Et_FormatTooLong when the
 * text would outgrow ET_TEXT_MAX.
 */
bool TclText(const char *text, Tcl_Size length, Tcl_DString *ds)
{
    if constexpr (!STOWCASK_TCL9) {
        return false;
    }
    Tcl_Size lone = NextLoneByte(text, length, 0);
    if (lone < 0) {
        return false;
    }
    Tcl_DStringInit(ds);
    Tcl_Size done = 0;
    while (lone >= 0) {
        Tcl_DStringAppend(ds, text + done, lone - done);
        const char one[2] = {text[lone], '\0'};
        Tcl_UniChar ch;
        Tcl_UtfToUniChar(one, &ch);
        char utf[TCL_UTF_MAX];
        Tcl_DStringAppend(ds, utf, Tcl_UniCharToUtf(ch, utf));
        done = lone + 1;
        lone = NextLoneByte(text, length, done);
        if (static_cast<std::size_t>(Tcl_DStringLength(ds))
                + static_cast<std::size_t>(length - done)
            > ET_TEXT_MAX) {
            Et_FormatTooLong(static_cast<std::size_t>(Tcl_DStringLength(ds))
                             + static_cast<std::size_t>(length - done));
        }
    }
    Tcl_DStringAppend(ds, text + done, length - done);
    return true;
}

/* TclText of what a dynamic string holds from 'start' on, in place. */
void MakeTclText(Tcl_DString *dsPtr, Tcl_Size start)
{
    Tcl_DString text;
    if (TclText(Tcl_DStringValue(dsPtr) + start,
                Tcl_DStringLength(dsPtr) - start, &text)) {
        Tcl_DStringSetLength(dsPtr, start);
        Tcl_DStringAppend(dsPtr, Tcl_DStringValue(&text),
                          Tcl_DStringLength(&text));
        Tcl_DStringFree(&text);
    }
}

#if !STOWCASK_TCL9
/*
 * Sink of Et_FormatObj on Tcl 8.6: appends to an unshared value object.
 */
void ObjAppend(void *context, const char *text, int length)
{
    Tcl_AppendToObj(static_cast<Tcl_Obj *>(context), text, length);
}
#endif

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
    Tcl_DString text;
    if (TclText(buf.text, static_cast<Tcl_Size>(buf.used), &text)) {
        if (buf.text != buf.base) {
            Tcl_Free(buf.text);
        }
        auto length = static_cast<std::size_t>(Tcl_DStringLength(&text));
        auto *result = static_cast<char *>(
            Tcl_Alloc(static_cast<unsigned>(length + 1)));
        std::memcpy(result, Tcl_DStringValue(&text), length + 1);
        Tcl_DStringFree(&text);
        return result;
    }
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
    Tcl_Size start = Tcl_DStringLength(dsPtr);
    va_start(args, format);
    Et_FormatCore(Et_FormatDStringAppend, dsPtr, format, args);
    va_end(args);
    MakeTclText(dsPtr, start);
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
 *	The number of bytes appended, or -1 when the format ends in a lone
 *	'%' (the text is appended all the same).
 *
 *----------------------------------------------------------------------
 */

int Et_FormatObj(Tcl_Obj *objPtr, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result;
#if STOWCASK_TCL9
    {
        /* In one piece, so that Tcl reads it as a whole. */
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        result = Et_FormatCore(Et_FormatDStringAppend, &ds, format, args);
        MakeTclText(&ds, 0);
        Tcl_AppendToObj(objPtr, Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
        if (result >= 0) {
            result = static_cast<int>(Tcl_DStringLength(&ds));
        }
        Tcl_DStringFree(&ds);
    }
#else
    result = Et_FormatCore(ObjAppend, objPtr, format, args);
#endif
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
    MakeTclText(&ds, 0);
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
