// Tests of ::stowcask::encrypt and ::stowcask::decrypt: one self-inverse
// transform keyed by the byte's offset within the argument.

#include "commands/commands.h"

#include "scramble_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ScrambleTest : public testing::Test {
protected:
    ScrambleTest() : interp_(Tcl_CreateInterp())
    {
        Tcl_CreateObjCommand(interp_, "stowcask::encrypt", Et_EncryptCmd,
                             nullptr, nullptr);
        Tcl_CreateObjCommand(interp_, "stowcask::decrypt", Et_DecryptCmd,
                             nullptr, nullptr);
    }
    ~ScrambleTest() override { Tcl_DeleteInterp(interp_); }

    std::vector<unsigned char> Scramble(const char *cmd,
                                        const std::vector<unsigned char> &in)
    {
        Tcl_Obj *words[2] = {
            Tcl_NewStringObj(cmd, -1),
            Tcl_NewByteArrayObj(in.data(), static_cast<int>(in.size()))};
        Tcl_IncrRefCount(words[0]);
        Tcl_IncrRefCount(words[1]);
        EXPECT_EQ(Tcl_EvalObjv(interp_, 2, words, 0), TCL_OK);
        Tcl_DecrRefCount(words[0]);
        Tcl_DecrRefCount(words[1]);
        Tcl_Size n;
        const unsigned char *bytes = tclengine::GetBytes(
            nullptr, Tcl_GetObjResult(interp_), &n);
        return std::vector<unsigned char>(bytes, bytes + n);
    }
    std::string Eval(const char *script)
    {
        int code = tclengine::Eval(interp_, script);
        return std::to_string(code) + " " + Tcl_GetStringResult(interp_);
    }

    Tcl_Interp *interp_;
};

TEST_F(ScrambleTest, KeyRestartsWithEveryArgument)
{
    // Fifteen zero bytes are one more than the 14-byte key, so index 14 must match ScrambleKey[0]
    // again.
    std::vector<unsigned char> zeros(15, 0);
    std::vector<unsigned char> out = Scramble("stowcask::encrypt", zeros);
    ASSERT_EQ(out.size(), 15u);
    for (size_t i = 0; i < out.size(); i++) {
        EXPECT_EQ(out[i], ScrambleKey[i % 14]) << i;
    }
    // Bytes equal to their key byte become zero bytes, kept in the length.
    std::vector<unsigned char> key(ScrambleKey, ScrambleKey + 14);
    EXPECT_EQ(Scramble("stowcask::decrypt", key),
              std::vector<unsigned char>(14, 0));
}

TEST_F(ScrambleTest, SelfInverseAndBothNamesAlike)
{
    std::vector<unsigned char> all;
    for (int i = 0; i < 600; i++) {
        // Since 7 is odd, the first 256 products cut to a byte take every byte value once.
        all.push_back(static_cast<unsigned char>(i * 7));
    }
    // The lengths are empty, a single byte, both sides of one key length, and many repeats.
    for (size_t n : {0u, 1u, 13u, 14u, 15u, 600u}) {
        std::vector<unsigned char> in(all.begin(), all.begin() + n);
        std::vector<unsigned char> enc = Scramble("stowcask::encrypt", in);
        EXPECT_EQ(enc, Scramble("stowcask::decrypt", in)) << n;
        EXPECT_EQ(Scramble("stowcask::decrypt", enc), in) << n;
        EXPECT_EQ(Scramble("stowcask::encrypt", enc), in) << n;
    }
    // Joining results equals scrambling the join only at multiples of 14.
    std::vector<unsigned char> a(all.begin(), all.begin() + 28),
        b(all.begin() + 28, all.begin() + 40);
    // The first part has 28 bytes, twice 14, so the second part starts at key offset 0 either way.
    std::vector<unsigned char> joined = Scramble("stowcask::encrypt", a);
    std::vector<unsigned char> tail = Scramble("stowcask::encrypt", b);
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_EQ(joined, Scramble("stowcask::encrypt",
                               std::vector<unsigned char>(all.begin(),
                                                          all.begin() + 40)));
}

TEST_F(ScrambleTest, ArgumentsAndValues)
{
    const char *usage =
        "1 wrong # args: should be \"stowcask::encrypt string_to_encrypt\"";
    EXPECT_EQ(Eval("stowcask::encrypt"), usage);
    EXPECT_EQ(Eval("stowcask::encrypt a b"), usage);
    EXPECT_EQ(
        Eval("stowcask::decrypt"),
        "1 wrong # args: should be \"stowcask::decrypt string_to_encrypt\"");
    // The argument is not changed; characters above 255 keep their low
    // byte, where Tcl 9 refuses them as every byte command of Tcl 9 does.
    EXPECT_EQ(Eval("set v abc; stowcask::encrypt $v; set v"), "0 abc");
    EXPECT_EQ(
        Eval("string equal [stowcask::decrypt [stowcask::encrypt \\u0141]] "
             "\\u0041"),
        STOWCASK_TCL9 ? "1 expected code point values below 0xff but value "
                        "at byte offset 0 was 0x141"
                      : "0 1");
    EXPECT_EQ(Eval("string length [stowcask::encrypt {}]"), "0 0");
}

} // namespace
