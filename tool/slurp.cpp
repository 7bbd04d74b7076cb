/*
 * slurp.cpp --
 *
 *	Et_SlurpFile: the bytes of a file the tool reads (a list file, a file
 *	that may be a script), read with the system's own calls. A Tcl
 *	channel costs several system calls more per file, which tells when a
 *	tree of thousands of files is wrapped.
 */

#include "tool/tool.h"

#include "common/platform.h"
#include "common/readat.h"
#include "common/tclengine.h"

#include <cerrno>
#include <limits>
#include <string>

namespace {

/* The piece read at a time: the byte array grows by this much. */
constexpr int SlurpChunk = 65536;

/*
 * The bytes of a file of another filesystem (the store), through a Tcl
 * channel.
 */
int SlurpChannel(Tcl_Interp *interp, Tcl_Obj *path)
{
    OpenFile file(interp, path);
    if (!file.ok()) {
        return TCL_ERROR;
    }
    std::string bytes(static_cast<size_t>(file.size()), '\0');
    if (!file.reader().Read(0, bytes.data(), file.size())) {
        Tcl_SetObjResult(
            interp, Tcl_ObjPrintf("error reading \"%s\"", Tcl_GetString(path)));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewByteArrayObj(
                         reinterpret_cast<const unsigned char *>(bytes.data()),
                         static_cast<Tcl_Size>(bytes.size())));
    return TCL_OK;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_SlurpFile --
 *
 *	The bytes of a host file, read with plain system calls; a path of
 *	another filesystem (the store) goes through a Tcl channel.
 *
 * Results:
 *	The bytes as a byte array in the interpreter result; an error
 *	"couldn't open ..." or "error reading ..." naming the file and the
 *	reason.
 *
 *----------------------------------------------------------------------
 */

int Et_SlurpFile(Tcl_Interp *interp, Tcl_Obj *path)
{
    const void *native = Tcl_FSGetNativePath(path);
    if (native == nullptr) {
        return SlurpChannel(interp, path);
    }
    int fd = EtpOpenForReading(native);
    if (fd < 0) {
        Tcl_SetErrno(errno);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't open \"%s\": %s",
                                               Tcl_GetString(path),
                                               Tcl_PosixError(interp)));
        return TCL_ERROR;
    }
    Tcl_Obj *result = Tcl_NewByteArrayObj(nullptr, 0);
    Tcl_Size length = 0;
    for (;;) {
        if (length > std::numeric_limits<Tcl_Size>::max() - SlurpChunk) {
            /* More than a value of this engine holds (2 GiB on Tcl 8.6). */
            Tcl_DecrRefCount(result);
            EtpClose(fd);
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("error reading \"%s\": "
                                                   "file too large",
                                                   Tcl_GetString(path)));
            return TCL_ERROR;
        }
        unsigned char *at = Tcl_SetByteArrayLength(result, length + SlurpChunk)
                            + length;
        long long n = EtpRead(fd, at, SlurpChunk);
        if (n <= 0) {
            Tcl_SetByteArrayLength(result, length);
            if (n < 0) {
                int error = errno;
                Tcl_DecrRefCount(result);
                Tcl_SetErrno(error);
                Tcl_SetObjResult(interp,
                                 Tcl_ObjPrintf("error reading \"%s\": %s",
                                               Tcl_GetString(path),
                                               Tcl_PosixError(interp)));
                EtpClose(fd);
                return TCL_ERROR;
            }
            break;
        }
        length += static_cast<Tcl_Size>(n);
    }
    EtpClose(fd);
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}
