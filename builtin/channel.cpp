/*
 * channel.cpp --
 *
 *	The "builtin" channel type: a read-only channel on the stored bytes
 *	of a built-in file, and the stat and access answers of the store.
 */

#include "builtin/store.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

/* The instance record of one open built-in channel. */
struct BuiltinChannel {
    const char *data;   /* The file's stored bytes; not a copy. */
    int size;
    int position;       /* Always between 0 and size. */
};

/* The same for every channel of a process. */
constexpr unsigned BuildTag = 0x5ca5c;

/* Channels opened so far, plus one. */
unsigned channelCounter = 1;

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinClose, Et_BuiltinInput, Et_BuiltinOutput, Et_BuiltinSeek,
 * Et_BuiltinWatch, Et_BuiltinGetHandle --
 *
 *	The procedures of the channel driver. Input copies from the stored
 *	bytes and returns 0 at the end; seeks are clamped to the file;
 *	output is never reached, since the channel is readable only.
 *
 *----------------------------------------------------------------------
 */

extern "C" int Et_BuiltinClose(void *instance, Tcl_Interp *)
{
    Tcl_Free(static_cast<char *>(instance));
    return 0;
}

extern "C" int Et_BuiltinInput(void *instance, char *buf, int toRead,
                               int *errorCodePtr)
{
    auto *ch = static_cast<BuiltinChannel *>(instance);
    *errorCodePtr = 0;
    if (toRead > ch->size - ch->position) {
        toRead = ch->size - ch->position;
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

extern "C" int Et_BuiltinSeek(void *instance, long offset, int mode, int *)
{
    auto *ch = static_cast<BuiltinChannel *>(instance);
    long long pos;
    switch (mode) {
    case SEEK_CUR:
        pos = static_cast<long long>(offset) + ch->position;
        break;
    case SEEK_END:
        pos = static_cast<long long>(offset) + ch->size;
        break;
    default:
        pos = offset;
        break;
    }
    if (pos < 0) {
        pos = 0;
    } else if (pos > ch->size) {
        pos = ch->size;
    }
    ch->position = static_cast<int>(pos);
    return ch->position;
}

extern "C" void Et_BuiltinWatch(void *, int)
{
}

extern "C" int Et_BuiltinGetHandle(void *, int, void **)
{
    return TCL_ERROR;
}

const Tcl_ChannelType Et_BuiltinChannelType = {
    "builtin",
    TCL_CHANNEL_VERSION_5,
    Et_BuiltinClose,
    Et_BuiltinInput,
    Et_BuiltinOutput,
    Et_BuiltinSeek,
    nullptr,            /* set option */
    nullptr,            /* get option */
    Et_BuiltinWatch,
    Et_BuiltinGetHandle,
    nullptr,            /* close2 */
    nullptr,            /* blocking mode */
    nullptr,            /* flush */
    nullptr,            /* handler */
    nullptr,            /* wide seek */
    nullptr,            /* thread action */
    nullptr,            /* truncate */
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
 *	is not built-in.
 *
 * Side effects:
 *	Allocates the instance record and increases the channel counter.
 *
 *----------------------------------------------------------------------
 */

Tcl_Channel Et_BuiltinOpen(Tcl_Interp *, const char *name, const char *,
                           int)
{
    const BuiltinFile *f = Et_BuiltinLookup(name);
    if (f == nullptr) {
        return nullptr;
    }
    auto *ch = reinterpret_cast<BuiltinChannel *>(
            Tcl_Alloc(sizeof(BuiltinChannel)));
    ch->data = f->data;
    ch->size = f->size;
    ch->position = 0;
    char channelName[40];
    std::snprintf(channelName, sizeof channelName, "etbi_%x_%x", BuildTag,
                  channelCounter++);
    return Tcl_CreateChannel(&Et_BuiltinChannelType, channelName, ch,
                             TCL_READABLE);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_BuiltinStat --
 *
 *	Answers a status query for a built-in name: mode 0400 without
 *	file-type bits, the stored size, everything else 0. A directory
 *	implied by the names answers as a readable directory.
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
        statPtr->st_mode = 0400;
        statPtr->st_size = f->size;
        return 0;
    }
    if (Et_BuiltinIsDir(name)) {
        std::memset(statPtr, 0, sizeof(*statPtr));
        statPtr->st_mode = S_IFDIR | 0500;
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
