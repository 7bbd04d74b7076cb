/*
 * bytesource.cpp --
 *
 *	The in-memory and the windowed positioned readers.
 */

#include "common/bytesource.h"

#include <algorithm>
#include <cstring>

namespace io {

// Both readers refuse a range past the end whole, comparing n with what is left so that pos + n
// cannot overflow. The windowed one copies from the piece it holds or refills it from the inner
// source.
bool MemorySource::Read(int64_t pos, char *dst, int64_t n)
{
    if (pos < 0 || n < 0 || pos > static_cast<int64_t>(bytes_.size())
        || n > static_cast<int64_t>(bytes_.size()) - pos) {
        return false;
    }
    if (n > 0) {
        /* An empty read may come with no buffer at all. */
        std::memcpy(dst, bytes_.data() + pos, static_cast<size_t>(n));
    }
    return true;
}

bool WindowedSource::Read(int64_t pos, char *dst, int64_t n)
{
    if (pos < 0 || n < 0 || pos > size_ || n > size_ - pos) {
        return false;
    }
    if (pos >= start_ && n <= start_ + length_ - pos) {
        std::memcpy(dst, buffer_.data() + (pos - start_),
                    static_cast<size_t>(n));
        return true;
    }
    auto window = static_cast<int64_t>(buffer_.size());
    if (n >= window) {
        return inner_.Read(pos, dst, n);
    }
    // Going backwards, the window ends where the read ends: with a window of 100, 10 bytes at 500
    // below a piece starting at 510 load 410 to 509.
    int64_t start = length_ > 0 && pos < start_
                        ? std::max<int64_t>(0, pos + n - window)
                        : pos;
    int64_t length = std::min(window, size_ - start);
    // A failing inner read may already have overwritten the buffer, so the old piece is given up
    // first.
    length_ = 0;
    if (!inner_.Read(start, buffer_.data(), length)) {
        return false;
    }
    start_ = start;
    length_ = length;
    std::memcpy(dst, buffer_.data() + (pos - start), static_cast<size_t>(n));
    return true;
}

} // namespace io
