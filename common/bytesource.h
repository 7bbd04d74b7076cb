/*
 * bytesource.h --
 *
 *	The one interface for positioned reads, used by everything that reads
 *	a file at offsets (the record walk, the manifest, the Windows resource
 *	reader, --extract): ByteSource, with a reader over bytes in memory and
 *	a windowed reader that serves many small reads from one large one.
 *	The reader over an open file lives in readat.h.
 */

#ifndef STOWCASK_COMMON_BYTESOURCE_H
#define STOWCASK_COMMON_BYTESOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace io {

/* Positioned reads from a file of a known size. */
class ByteSource {
public:
    virtual ~ByteSource() = default;

    /*
     * Reads exactly n bytes at byte offset pos into dst; false when the
     * file ends first or the read fails.
     */
    virtual bool Read(int64_t pos, char *dst, int64_t n) = 0;
};

/* A ByteSource over bytes in memory. */
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    bool Read(int64_t pos, char *dst, int64_t n) override;

private:
    std::string_view bytes_;
};

/*
 * A ByteSource that reads another in pieces of a window's size and serves
 * small reads from the piece it holds: the walk and the digests of many
 * small records then cost one system read per window instead of one per
 * record. A read before the piece it holds fills the window ending there
 * (the walk goes backwards); any other fills it starting there. Reads of
 * a window's size or more go straight through.
 */
class WindowedSource : public ByteSource {
public:
    WindowedSource(ByteSource &inner, int64_t size,
                   size_t window = size_t{256} * 1024)
        : inner_(inner), size_(size), buffer_(window, '\0')
    {}
    bool Read(int64_t pos, char *dst, int64_t n) override;

private:
    ByteSource &inner_;
    int64_t size_;
    std::string buffer_;
    int64_t start_ = 0;  /* The file offset of the piece held. */
    int64_t length_ = 0; /* Its length; 0 when none is held. */
};

} // namespace io

#endif /* STOWCASK_COMMON_BYTESOURCE_H */
