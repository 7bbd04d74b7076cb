/*
 * walk_fuzz.cpp --
 *
 *	Fuzz target of the record walk on whole files: the input is written
 *	to a file of its own, which is opened as a Tcl channel and walked by
 *	"_stowcask_walk channel doit where" (Et_WalkCmd) on an interpreter
 *	with the store installed, once with doit 0 and once with doit 1.
 *	Every outcome must be a result or a clear error, never a crash; a
 *	walk that succeeds finds the same attachment length both times, and
 *	leaves the channel where it says. "_stowcask_probe path"
 *	(Et_ProbeCmd, the test behind ::stowcask::iswrapped) must agree: a
 *	file it takes for wrapped is one the walk finds attachments in, and
 *	the other way round.
 *
 *	What a walk with doit 1 registers is taken back after each input:
 *	the store is restored, the payload blocks (which a launch keeps for
 *	good) are freed, the variables it sets are unset. The payload blocks
 *	are caught by linking with --wrap for Et_AllocatePayloads (see
 *	CMakeLists.txt).
 */

#include "fuzz/store_snapshot.h"
#include "launcher/launcher.h"
#include "runtime/runtime.h"

#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

Tcl_Interp *interp;
std::string path;
int fd = -1;
std::vector<char *> payloadBlocks;

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "walk: %s: %s\n", what, Tcl_GetStringResult(interp));
    std::abort();
}

/* Walks the file once; returns the completion code, the length in *lengthPtr. */
int Walk(bool doit, Tcl_WideInt *lengthPtr, Tcl_WideInt *positionPtr)
{
    Tcl_Channel chan = Tcl_OpenFileChannel(interp, path.c_str(), "r", 0);
    if (chan == nullptr) {
        Fail("open");
    }
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    Tcl_RegisterChannel(interp, chan);
    Tcl_Obj *objv[4] = {
        Tcl_NewStringObj("_stowcask_walk", -1),
        Tcl_NewStringObj(Tcl_GetChannelName(chan), -1),
        Tcl_NewBooleanObj(doit),
        Tcl_NewStringObj("fuzz input", -1),
    };
    for (Tcl_Obj *obj : objv) {
        Tcl_IncrRefCount(obj);
    }
    int code = Tcl_EvalObjv(interp, 4, objv, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *obj : objv) {
        Tcl_DecrRefCount(obj);
    }
    if (code == TCL_OK) {
        /* With doit, the length comes with the main script's name. */
        Tcl_Obj *length = Tcl_GetObjResult(interp);
        Tcl_Size count = 1;
        if (doit
            && (Tcl_ListObjLength(nullptr, length, &count) != TCL_OK
                || count != 2
                || Tcl_ListObjIndex(nullptr, Tcl_GetObjResult(interp), 0,
                                    &length)
                       != TCL_OK)) {
            Fail("the result is not a length and a name");
        }
        if (Tcl_GetWideIntFromObj(nullptr, length, lengthPtr) != TCL_OK) {
            Fail("the result is not a length");
        }
        *positionPtr = Tcl_Tell(chan);
    } else if (std::strncmp(Tcl_GetStringResult(interp),
                            "fuzz input is corrupted: ", 25)
               != 0) {
        Fail("an error that does not name the file");
    }
    Tcl_UnregisterChannel(interp, chan);
    return code;
}

} // namespace

/*
 * Et_AllocatePayloads (char *(size_t)) as the walk calls it here: the
 * blocks are kept to be freed after the input.
 */
extern "C" char *__wrap__Z19Et_AllocatePayloadsm(
    size_t n) // NOLINT(bugprone-reserved-identifier)
{
    char *block = static_cast<char *>(std::malloc(n));
    payloadBlocks.push_back(block);
    return block;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    Tcl_FindExecutable((*argv)[0]);
    interp = Tcl_CreateInterp();
    Et_InstallStore(interp);
    /* The walk registers package files in ::stowcask::pkgInfo. */
    tclengine::Eval(interp, "namespace eval ::stowcask {}");
    Tcl_CreateObjCommand(interp, "_stowcask_walk", Et_WalkCmd, nullptr,
                         nullptr);
    Tcl_CreateObjCommand(interp, "_stowcask_probe", Et_ProbeCmd, nullptr,
                         nullptr);
    Tcl_CreateObjCommand(interp, "_stowcask_closeexe", Et_CloseExeCmd, nullptr,
                         nullptr);
    const char *dir = std::getenv("TMPDIR");
    path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                       : dir                         ? dir
                                                     : "/tmp")
           + "/stowcask-walk-fuzz-" + std::to_string(getpid());
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    std::atexit([] { unlink(path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (ftruncate(fd, 0) != 0
        || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::perror(path.c_str());
        std::abort();
    }

    Tcl_WideInt length0 = -1, length1 = -1, position0 = -1, position1 = -1;
    int code0 = Walk(false, &length0, &position0);
    int code1;
    {
        StoreSnapshot snapshot;
        code1 = Walk(true, &length1, &position1);
    }
    for (char *block : payloadBlocks) {
        std::free(block);
    }
    payloadBlocks.clear();
    Tcl_UnsetVar(interp, "::stowcask::pkgInfo", TCL_GLOBAL_ONLY);
    Tcl_UnsetVar(interp, "_stowcask_mainname", TCL_GLOBAL_ONLY);
    Tcl_ResetResult(interp);

    /* doit changes what is done with the records, not what they are. An
     * error with doit 1 only may come from acting on them (a package name
     * that is not a valid array element cannot happen: any name is). */
    if (code0 == TCL_OK && code1 == TCL_OK
        && (length0 != length1 || position0 != position1)) {
        Fail("the two walks disagree");
    }
    if (code0 == TCL_OK && length0 > 0
        && position0 != static_cast<Tcl_WideInt>(size) - length0) {
        Fail("the channel is not left after the stub");
    }
    if (code0 != code1) {
        Fail("one walk failed and the other did not");
    }

    /* The probe: a channel on a wrapped file, nothing, or a clear error. */
    Tcl_Obj *probe[2] = {Tcl_NewStringObj("_stowcask_probe", -1),
                         Tcl_NewStringObj(path.c_str(), -1)};
    for (Tcl_Obj *obj : probe) {
        Tcl_IncrRefCount(obj);
    }
    int code = Tcl_EvalObjv(interp, 2, probe, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *obj : probe) {
        Tcl_DecrRefCount(obj);
    }
    std::string result = Tcl_GetStringResult(interp);
    if (code != TCL_OK) {
        if (result
            != path + " is corrupted: its attachment trailer is damaged") {
            Fail("the probe failed without naming the file");
        }
    } else if (!result.empty()) {
        /* The start-up probe's channel is registered nowhere: the
         * start-up commands close it. */
        std::string close = "_stowcask_closeexe " + result;
        if (tclengine::Eval(interp, close.c_str()) != TCL_OK) {
            Fail("the probe answered no channel");
        }
        if (code0 == TCL_OK && length0 == 0) {
            Fail("the probe takes for wrapped what the walk finds empty");
        }
    } else if (code0 == TCL_OK && length0 > 0 && size > 16) {
        Fail("the walk finds attachments the probe does not see");
    }
    Tcl_ResetResult(interp);
    return 0;
}
