/*
 * sha256.cpp --
 *
 *	SHA-256 as FIPS 180-4 defines it: a portable compression function,
 *	and one that uses the x86 SHA extensions when the processor has
 *	them (several times faster, which matters for large applications).
 */

#include "archive/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Computes SHA-256 over data that arrives in pieces of any size. Update collects a partial block
// in buffer_ and hands whole 64-byte blocks to Blocks, which chooses at run time between the
// portable routine and the one with x86 instructions; both advance the same eight words in state_.
// Finish pads the message through Update and writes out the state, so more data added afterwards
// would not continue the original message.
#define STOWCASK_SHA_NI 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace archive {

namespace {

// Must stay contiguous and in round order: ShaNiBlocks loads it four words at a time.
constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                 0xa54ff53a, 0x510e527f, 0x9b05688c,
                                 0x1f83d9ab, 0x5be0cd19};

// n must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// data must hold 64 * blocks bytes. Sums rely on unsigned arithmetic wrapping modulo 2^32.
void PortableBlocks(uint32_t state[8], const uint8_t *data, size_t blocks)
{
    for (; blocks > 0; blocks--, data += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; i++) {
            const uint8_t *word = data + static_cast<size_t>(4 * i);
            // Building the word from bytes makes the result independent of host byte order and
            // alignment: 61 62 63 80 (hex) gives 0x61626380.
            w[i] = static_cast<uint32_t>(word[0]) << 24
                   | static_cast<uint32_t>(word[1]) << 16
                   | static_cast<uint32_t>(word[2]) << 8 | word[3];
        }
        for (int i = 16; i < 64; i++) {
            uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18)
                          ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19)
                          ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; i++) {
            uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25))
                          + ((e & f) ^ (~e & g)) + K[i] + w[i];
            uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22))
                          + ((a & b) ^ (a & c) ^ (b & c));
            // Both sums are taken before this shift, which runs from h down to a so that each
            // variable is read before it is overwritten.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The working variables are added to the state from before the block, which is why the
        // rounds run on copies.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef STOWCASK_SHA_NI
/*
 * The SHA extensions keep the state as two vectors, ABEF and CDGH, and do
 * four rounds per sha256rnds2 pair; the message schedule advances four
 * words at a time with sha256msg1 and sha256msg2.
 */
__attribute__((target("sha,sse4.1,ssse3"))) void
ShaNiBlocks(uint32_t state[8], const uint8_t *data, size_t blocks)
{
    // Reverses the bytes within each 32-bit lane, as the message words are big-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL,
                                            0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(
        reinterpret_cast<const __m128i *>(&state[0])); // ABCD
    __m128i state1 = _mm_loadu_si128(
        reinterpret_cast<const __m128i *>(&state[4])); // EFGH
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);          // HGFE
    // ABEF and CDGH are read from the highest lane down, the arrangement sha256rnds2 works on.
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

    for (; blocks > 0; blocks--, data += 64) {
        const __m128i abefSave = state0;
        const __m128i cdghSave = state1;
        __m128i msg[4];
        for (int i = 0; i < 4; i++) {
            msg[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                    data + static_cast<size_t>(16 * i))),
                byteSwap);
        }
        // Sixteen passes of four rounds make 64. msg is a ring of the four latest word groups,
        // indexed modulo 4.
        for (int i = 0; i < 16; i++) {
            __m128i m = msg[i & 3];
            __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                K + static_cast<size_t>(4 * i)));
            __m128i wk = _mm_add_epi32(m, k);
            // Does two rounds with the low two lanes of wk. The result is the new ABEF, and the
            // old state0 now serves as CDGH; the second call swaps the roles back.
            state1 = _mm_sha256rnds2_epu32(state1, state0, wk);
            /* Schedule: w[i+4] from w[i..i+3] and the words after them. */
            if (i >= 3 && i < 15) {
                // Adds the words seven back to a group that sha256msg1 has already prepared. At i
                // = 3, msg[0] turns from w[0..3] into w[16..19], with w[9..12] coming from the
                // alignr. The last pass here, i = 14, makes w[60..63].
                __m128i next = _mm_add_epi32(
                    msg[(i + 1) & 3],
                    _mm_alignr_epi8(msg[i & 3], msg[(i - 1) & 3], 4));
                msg[(i + 1) & 3] = _mm_sha256msg2_epu32(next, msg[i & 3]);
            }
            // Brings the upper two lanes down for the next two rounds.
            wk = _mm_shuffle_epi32(wk, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, wk);
            if (i >= 1 && i < 13) {
                // Must follow the schedule step above, which still needs this group's unmodified
                // words.
                msg[(i - 1) & 3] = _mm_sha256msg1_epu32(msg[(i - 1) & 3],
                                                        msg[i & 3]);
            }
        }
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);       // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);    // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0); // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);    // HGFE... as EFGH after store
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), state1);
}

/* Whether the processor has the SHA extensions (and SSSE3, SSE4.1). */
bool HaveShaNi()
{
    // The static initialiser asks the processor once, on first use.
    static const bool have = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d)) {
            return false;
        }
        bool sse = (c & bit_SSSE3) != 0 && (c & bit_SSE4_1) != 0;
        return sse && __get_cpuid_count(7, 0, &a, &b, &c, &d)
               && (b & bit_SHA) != 0;
    }();
    return have;
}
#endif

bool useExtensions = true;

} // namespace

// Applies to every object from its next Blocks call. Switching in mid-message is harmless to the
// digest, as both routines leave state_ in the same form.
void Sha256::UseExtensions(bool use) { useExtensions = use; }

Sha256::Sha256() { std::memcpy(state_, Initial, sizeof state_); }

void Sha256::Blocks(const uint8_t *data, size_t blocks)
{
#ifdef STOWCASK_SHA_NI
    if (useExtensions && HaveShaNi()) {
        ShaNiBlocks(state_, data, blocks);
        return;
    }
#endif
    PortableBlocks(state_, data, blocks);
}

void Sha256::Update(const void *data, size_t n)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    length_ += n;
    if (buffered_ > 0) {
        size_t take = std::min(n, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, bytes, take);
        buffered_ += take;
        bytes += take;
        n -= take;
        if (buffered_ < sizeof buffer_) {
            // The block is still incomplete; going on would reset buffered_ and lose the bytes
            // gathered so far.
            return;
        }
        Blocks(buffer_, 1);
        buffered_ = 0;
    }
    if (n >= 64) {
        // Whole blocks are hashed straight from the caller's memory. With an empty buffer, 150
        // bytes give two blocks and leave 22 to keep.
        Blocks(bytes, n / 64);
        bytes += n / 64 * 64;
        n %= 64;
    }
    std::memcpy(buffer_, bytes, n);
    buffered_ = n;
}

std::array<uint8_t, 32> Sha256::Finish()
{
    // Taken before the padding goes through Update, which adds to length_ as well.
    uint64_t bits = length_ * 8;
    uint8_t pad[72] = {0x80};
    // Pads to 56 bytes modulo 64, leaving eight for the bit count. With 3 bytes buffered it is 53,
    // filling one block; with 60 it is also 60, filling two. The longest case, 56 buffered, needs
    // 64 + 8 = 72 bytes, the size of pad.
    size_t padLength = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; i++) {
        pad[padLength + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    // Ends exactly on a block boundary, so nothing stays buffered and state_ is final.
    Update(pad, padLength + 8);
    std::array<uint8_t, 32> digest;
    for (int i = 0; i < 8; i++) {
        for (int j = 0; j < 4; j++) {
            // Each state word is written high byte first, whatever the host's byte order.
            digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
        }
    }
    return digest;
}

std::string Sha256::Hex(const std::array<uint8_t, 32> &digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        // High half first, so every byte gives two digits: 0x0a becomes "0a".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string Sha256::Hex(std::string_view bytes)
{
    Sha256 sha;
    sha.Update(bytes);
    return Hex(sha.Finish());
}

} // namespace archive
