// SHA-256 against the standard's test vectors, both with and without the
// processor's SHA extensions, and the two ways against each other on
// messages of every length around the block boundaries.

#include "archive/sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Hashes fixed vectors and seeded pseudo-random messages with the processor's extensions switched
// off and on, and expects the same hex digests. UseExtensions sets a state shared by later hashes,
// so the tests set it before hashing and leave it on at the end.
struct Vector {
    std::string message;
    const char *digest;
};

const Vector Vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, StandardVectorsBothWays)
{
    for (bool extensions : {true, false}) {
        archive::Sha256::UseExtensions(extensions);
        for (const Vector &v : Vectors) {
            EXPECT_EQ(archive::Sha256::Hex(v.message), v.digest)
                << v.message.size() << " bytes, extensions " << extensions;
        }
    }
    archive::Sha256::UseExtensions(true);
}

TEST(Sha256, PiecewiseUpdatesAndBothWaysAgree)
{
    std::mt19937 random(7);
    std::string message(1000, '\0');
    for (char &c : message) {
        c = static_cast<char>(random());
    }
    // Lengths go up by one to 200, past the block edges at 64, 128 and 192, then by 97 up to 976.
    for (size_t length = 0; length <= message.size();
         length += (length < 200 ? 1 : 97)) {
        std::string_view m(message.data(), length);
        archive::Sha256::UseExtensions(false);
        std::string portable = archive::Sha256::Hex(m);
        archive::Sha256::UseExtensions(true);
        EXPECT_EQ(archive::Sha256::Hex(m), portable) << length;
        archive::Sha256 pieces;
        // Pieces of 13 bytes do not line up with 64-byte blocks: the one starting at 52 crosses
        // the first edge. At length 0 Finish runs without an Update.
        for (size_t at = 0; at < length; at += 13) {
            pieces.Update(m.substr(at, 13));
        }
        EXPECT_EQ(archive::Sha256::Hex(pieces.Finish()), portable) << length;
    }
}

} // namespace
