/*
 * readat.h --
 *
 *	The io::ByteSource over a file: positioned reads straight from the
 *	operating system, no channel buffer, no seek, one system call per
 *	piece (readat_unix.cpp, readat_win.cpp). The record walk uses them to
 *	read a wrapped executable's records, however many there are, at the
 *	cost of reading the file.
 */

#ifndef STOWCASK_READAT_H
#define STOWCASK_READAT_H

#include "common/bytesource.h"

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <optional>

class PositionedReader : public io::ByteSource {
public:
    /* Reads through the channel's file handle, or through the channel. */
    explicit PositionedReader(Tcl_Channel chan);

    /*
     * Reads through an operating system handle, as Tcl_GetChannelHandle
     * gives it: a descriptor on POSIX systems, a HANDLE on Windows.
     */
    explicit PositionedReader(void *handle)
        : chan_(nullptr), handle_(handle), direct_(true)
    {}

    /*
     * Reads exactly n bytes at byte offset pos of the file into dst.
     * Returns false when the file ends first or the read fails.
     */
    bool Read(int64_t pos, char *dst, int64_t n) override;

private:
    /*
     * One system call of a positioned read, one per platform: the bytes
     * it read, at most n; 0 at the end of the file, -1 on a failure. An
     * interrupted call is made again.
     */
    static int64_t ReadSome(void *handle, int64_t pos, char *dst, int64_t n);

    Tcl_Channel chan_;
    void *handle_ = nullptr;
    bool direct_ = false;
};

/*
 * A file opened for positioned reads in binary mode, its size known,
 * closed with its scope.
 */
class OpenFile {
public:
    OpenFile(Tcl_Interp *interp, Tcl_Obj *path)
        : chan_(Tcl_FSOpenFileChannel(interp, path, "r", 0))
    {
        if (chan_ != nullptr) {
            Tcl_SetChannelOption(nullptr, chan_, "-translation", "binary");
            size_ = Tcl_Seek(chan_, 0, SEEK_END);
            reader_.emplace(chan_);
        }
    }
    ~OpenFile()
    {
        if (chan_ != nullptr) {
            Tcl_Close(nullptr, chan_);
        }
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    /* Opened (else the interpreter, when given, says why); and sized. */
    bool opened() const { return chan_ != nullptr; }
    bool ok() const { return chan_ != nullptr && size_ >= 0; }
    /* Reads stop at end from now on (a signed executable's attachments). */
    void Bound(int64_t end) { size_ = end; }
    PositionedReader &reader() { return *reader_; }
    int64_t size() const { return size_; }

private:
    Tcl_Channel chan_;
    int64_t size_ = -1;
    std::optional<PositionedReader> reader_;
};

/*
 * Returns a block of n bytes for payloads that the store keeps for the life
 * of the process: fresh pages taken in one go where the system allows it
 * (cheaper than faulting them in one by one), else Tcl_Alloc. Never freed.
 */
char *Et_AllocatePayloads(size_t n);

/* The system's part: fresh pages for n bytes, or null when it has none. */
char *EtpAllocatePages(size_t n);

#endif /* STOWCASK_READAT_H */
