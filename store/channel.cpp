/*
 * channel.cpp --
 *
 *	The "builtin" channel type: a read-only channel on the stored bytes
 *	of a built-in file, and the stat and access answers of the store.
 */

#include "store/host.h"
#include "store/store.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

/* The instance record of one open built-in channel. */
struct BuiltinChannel {
    const char *data;  /* The file's bytes. */
    char *owned;       /* The copy read for this channel, or null. */
    Tcl_Size size;     /* 64-bit on Tcl 9: a file may pass 2 GiB. */
    Tcl_Size position; /* Always between 0 and size. */
};

/* The same for every channel of a process. */
constexpr unsigned BuildTag = 0x5ca5c;

/* Channels opened so far, plus one, by the interpreters of every thread. */
std::atomic<unsigned> channelCounter{1};

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinClose, Et_BuiltinClose2, Et_BuiltinInput, Et_BuiltinOutput,
 * Et_BuiltinSeek, Et_BuiltinWatch, Et_BuiltinGetHandle --
 *
 *	The procedures of the channel driver. Input copies from the stored
 *	bytes and returns 0 at the end; seeks are clamped to the file (Tcl
 *	uses the wide seek; the narrow one serves older callers);
 *	output is never reached, since the channel is readable only.
 *
 *	Tcl 9 closes every channel through the close2 procedure, a
 *	half-close too ("chan close $f read"): a half-close leaves the
 *	channel open, and only the full close (no direction flags) frees
 *	the instance, which Tcl closes once more at the end. Tcl 8.6 keeps
 *	the one-procedure close, which refuses half-closes as it always did.
 *
 *----------------------------------------------------------------------
 */

extern "C" int Et_BuiltinClose(void *instance, Tcl_Interp *)
{
    auto *ch = static_cast<BuiltinChannel *>(instance);
    if (ch->owned != nullptr) {
        Tcl_Free(ch->owned);
    }
    Tcl_Free(static_cast<char *>(instance));
    return 0;
}

#if STOWCASK_TCL9
extern "C" int Et_BuiltinClose2(void *instance, Tcl_Interp *interp, int flags)
{
    if ((flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) != 0) {
        return 0;
    }
    return Et_BuiltinClose(instance, interp);
}
#endif

extern "C" int Et_BuiltinInput(void *instance, char *buf, int toRead,
                               int *errorCodePtr)
{
    auto *ch = static_cast<BuiltinChannel *>(instance);
    *errorCodePtr = 0;
    if (toRead > ch->size - ch->position) {
        toRead = static_cast<int>(ch->size - ch->position);
    }
    if (toRead > 0) {
        std::memcpy(buf, ch->data + ch->position, toRead);
        ch->position += toRead;
    }
    return toRead;
}

extern "C" int Et_BuiltinOutput(void *, const char *, int, int *errorCodePtr)
{
    *errorCodePtr = 0;
    return 0;
}

/*
 * The new position lies between 0 and the size whatever the offset: the
 * offset is compared with the room on either side of the base instead of
 * added to it, so no sum can overflow.
 */
extern "C" Tcl_WideInt Et_BuiltinWideSeek(void *instance, Tcl_WideInt offset,
                                          int mode, int *)
{
    auto *ch = static_cast<BuiltinChannel *>(instance);
    Tcl_WideInt base = mode == SEEK_CUR   ? ch->position
                       : mode == SEEK_END ? ch->size
                                          : 0;
    if (offset < 0) {
        ch->position = offset < -base ? 0
                                      : static_cast<Tcl_Size>(base + offset);
    } else {
        ch->position = offset > ch->size - base
                           ? ch->size
                           : static_cast<Tcl_Size>(base + offset);
    }
    return ch->position;
}

extern "C" int Et_BuiltinSeek(void *instance, long offset, int mode,
                              int *errorCodePtr)
{
    return static_cast<int>(
        Et_BuiltinWideSeek(instance, offset, mode, errorCodePtr));
}

extern "C" void Et_BuiltinWatch(void *, int) {}

extern "C" int Et_BuiltinGetHandle(void *, int, void **) { return TCL_ERROR; }

const Tcl_ChannelType Et_BuiltinChannelType = {
    "builtin",
    TCL_CHANNEL_VERSION_5,
#if STOWCASK_TCL9
    nullptr, /* close: Tcl 9 closes through close2 */
#else
    Et_BuiltinClose,
#endif
    Et_BuiltinInput,
    Et_BuiltinOutput,
#if STOWCASK_TCL9
    nullptr, /* seek: Tcl 9 seeks wide only */
#else
    Et_BuiltinSeek,
#endif
    nullptr, /* set option */
    nullptr, /* get option */
    Et_BuiltinWatch,
    Et_BuiltinGetHandle,
#if STOWCASK_TCL9
    Et_BuiltinClose2,
#else
    nullptr, /* close2 */
#endif
    nullptr, /* blocking mode */
    nullptr, /* flush */
    nullptr, /* handler */
    Et_BuiltinWideSeek,
    nullptr, /* thread action */
    nullptr, /* truncate */
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinOpen --
 *
 *	Opens a read-only channel on a built-in file. The mode and the
 *	permissions are not looked at: a built-in file always opens for
 *	reading.
 *
 * Results:
 *	A new channel named "etbi_<tag>_<counter>", or null when the name
 *	is not built-in. A file stored as text reads as UTF-8 by default;
 *	bytes read in the system encoding, as a host file would.
 *
 * Side effects:
 *	Allocates the instance record and increases the channel counter.
 *
 *----------------------------------------------------------------------
 */

Tcl_Channel Et_BuiltinOpen(Tcl_Interp *, const char *name, const char *, int)
{
    const BuiltinFile *f = Et_BuiltinLookup(name);
    if (f == nullptr) {
        return nullptr;
    }
    auto *ch = reinterpret_cast<BuiltinChannel *>(
        Tcl_Alloc(sizeof(BuiltinChannel)));
    BuiltinBytes bytes = Et_BuiltinRead(f);
    ch->data = bytes.data();
    ch->owned = bytes.release();
    ch->size = f->size;
    ch->position = 0;
    char channelName[40];
    std::snprintf(channelName, sizeof channelName, "etbi_%x_%x", BuildTag,
                  channelCounter.fetch_add(1, std::memory_order_relaxed));
    Tcl_Channel chan = Tcl_CreateChannel(&Et_BuiltinChannelType, channelName,
                                         ch, TCL_READABLE);
    if (Et_BuiltinIsText(f)) {
        /* Text is stored as UTF-8, whatever the system encoding. */
        Tcl_SetChannelOption(nullptr, chan, "-encoding", "utf-8");
    }
    return chan;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinStat --
 *
 *	Answers a status query for a built-in name: a regular file of mode
 *	0400, the stored size, the stored modification time (also as access
 *	and change time: a wrapped file is neither read nor changed apart
 *	from its record), the running user as owner, everything else 0. A
 *	directory implied by the names answers as a readable directory.
 *
 * Results:
 *	0 with the record filled, or -1 with it untouched when the name is
 *	not built-in.
 *
 *----------------------------------------------------------------------
 */

int Et_BuiltinStat(const char *name, Tcl_StatBuf *statPtr)
{
    const BuiltinFile *f = Et_BuiltinLookup(name);
    if (f != nullptr) {
        std::memset(statPtr, 0, sizeof(*statPtr));
        /* A regular file, read-only: file isfile and file type say so. */
        statPtr->st_mode = S_IFREG | 0400;
        statPtr->st_size = f->size;
        statPtr->st_mtime = static_cast<time_t>(f->mtime);
        statPtr->st_atime = statPtr->st_mtime;
        statPtr->st_ctime = statPtr->st_mtime;
        Et_HostSetOwner(statPtr);
        return 0;
    }
    if (Et_BuiltinIsDir(name)) {
        std::memset(statPtr, 0, sizeof(*statPtr));
        statPtr->st_mode = S_IFDIR | 0500;
        Et_HostSetOwner(statPtr);
        return 0;
    }
    return -1;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinAccess --
 *
 *	Answers an existence or read test for a built-in name. Write and
 *	execute tests are never answered here: the host file system gives
 *	them.
 *
 * Results:
 *	0 when the store grants the access, -1 when it does not answer.
 *
 *----------------------------------------------------------------------
 */

int Et_BuiltinAccess(const char *name, int mode)
{
    constexpr int WriteBit = 2, ExecuteBit = 1;
    if (mode & (WriteBit | ExecuteBit)) {
        return -1;
    }
    if (Et_BuiltinLookup(name) != nullptr || Et_BuiltinIsDir(name)) {
        return 0;
    }
    return -1;
}
