/*
 * sha256.h --
 *
 *	SHA-256 (FIPS 180-4), for the manifest record that lets a wrapped
 *	executable be checked for damage. Uses the processor's SHA
 *	extensions where it has them.
 */

#ifndef STOWCASK_ARCHIVE_SHA256_H
#define STOWCASK_ARCHIVE_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace archive {

class Sha256 {
public:
    Sha256();
    void Update(const void *data, size_t n);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }

    /* Ends the message; the object must not be updated afterwards. */
    std::array<uint8_t, 32> Finish();

    /* The digest of bytes, as 64 lower-case hexadecimal digits. */
    static std::string Hex(std::string_view bytes);
    static std::string Hex(const std::array<uint8_t, 32> &digest);

    /*
     * Whether the processor's SHA extensions are used where present (the
     * default); tests turn them off to compare both ways.
     */
    static void UseExtensions(bool use);

private:
    void Blocks(const uint8_t *data, size_t blocks);

    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t length_ = 0;
};

} // namespace archive

#endif /* STOWCASK_ARCHIVE_SHA256_H */
