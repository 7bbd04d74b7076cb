/*
 * extract_unix_test.cpp --
 *
 *	Tests of --extract's POSIX writer (tool/extract_unix.cpp): a link
 *	planted on the way is refused, and one put there while the file is
 *	being written is not followed either (the directory was entered
 *	already); nothing replaces an existing file unless asked; a failed
 *	write leaves no temporary file; the mode follows the umask and the
 *	time is the one given.
 */

#include "tool/extract.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ExtractTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }

    void SetUp() override
    {
        root_ = fs::temp_directory_path()
                / ("extract_test-" + std::to_string(getpid()) + "-"
                   + ::testing::UnitTest::GetInstance()
                         ->current_test_info()
                         ->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "out");
        fs::create_directories(root_ / "elsewhere");
        dir_ = Tcl_NewStringObj((root_ / "out").c_str(), -1);
        Tcl_IncrRefCount(dir_);
    }
    void TearDown() override
    {
        Tcl_DecrRefCount(dir_);
        fs::remove_all(root_);
    }

    /* Writes text at parts beneath out; produce may act first. */
    bool Write(const std::vector<std::string> &parts, const std::string &text,
               bool replace, std::string *why,
               const std::function<void()> &during = {},
               bool executable = false, bool failRead = false)
    {
        return extract::Et_WriteBeneath(
            dir_, parts, executable, 1000000000, replace,
            [&](const extract::Sink &sink, std::string *readWhy) {
                if (during) {
                    during();
                }
                if (failRead) {
                    *readWhy = "cannot read";
                    return false;
                }
                return sink(text.data(), text.size());
            },
            why);
    }

    /* Every entry beneath a directory, hidden ones too, as relative paths. */
    std::set<std::string> Entries(const fs::path &dir)
    {
        std::set<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(dir)) {
            names.insert(e.path().lexically_relative(dir).string());
        }
        return names;
    }

    static std::string Read(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root_;
    Tcl_Obj *dir_ = nullptr;
};

TEST_F(ExtractTest, LinkOnTheWayIsRefused)
{
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "out" / "sub");
    std::string why;
    EXPECT_FALSE(Write({"sub", "evil.txt"}, "evil", true, &why));
    EXPECT_NE(why.find("/sub is a symbolic link or no directory"),
              std::string::npos)
        << why;
    EXPECT_TRUE(Entries(root_ / "elsewhere").empty());
    EXPECT_EQ(Entries(root_ / "out"), std::set<std::string>{"sub"});
}

TEST_F(ExtractTest, LinkPlantedWhileWritingIsNotFollowed)
{
    fs::create_directory(root_ / "out" / "sub");
    std::string why;
    /* The directory is swapped for a link after it was entered. */
    EXPECT_TRUE(Write({"sub", "f.txt"}, "data", false, &why, [&] {
        fs::rename(root_ / "out" / "sub", root_ / "out" / "moved");
        fs::create_directory_symlink(root_ / "elsewhere",
                                     root_ / "out" / "sub");
    })) << why;
    EXPECT_TRUE(Entries(root_ / "elsewhere").empty());
    EXPECT_EQ(Read(root_ / "out" / "moved" / "f.txt"), "data");
}

TEST_F(ExtractTest, ReplacesOnlyWhenAsked)
{
    std::ofstream(root_ / "out" / "f.txt") << "mine";
    fs::create_symlink(root_ / "elsewhere" / "target",
                       root_ / "out" / "link.txt");
    std::string why;
    EXPECT_FALSE(Write({"f.txt"}, "new", false, &why));
    EXPECT_NE(why.find("/f.txt exists"), std::string::npos) << why;
    EXPECT_FALSE(Write({"link.txt"}, "new", false, &why));
    EXPECT_EQ(Read(root_ / "out" / "f.txt"), "mine");
    EXPECT_TRUE(Write({"f.txt"}, "new", true, &why)) << why;
    EXPECT_TRUE(Write({"link.txt"}, "new", true, &why)) << why;
    EXPECT_EQ(Read(root_ / "out" / "f.txt"), "new");
    /* The link itself was replaced; nothing was written where it led. */
    EXPECT_TRUE(
        fs::is_regular_file(fs::symlink_status(root_ / "out" / "link.txt")));
    EXPECT_TRUE(Entries(root_ / "elsewhere").empty());
    EXPECT_EQ(Entries(root_ / "out"),
              (std::set<std::string>{"f.txt", "link.txt"}));
}

TEST_F(ExtractTest, FailedWriteLeavesNothing)
{
    std::string why;
    EXPECT_FALSE(Write({"a", "f.txt"}, "x", false, &why, {}, false, true));
    EXPECT_NE(why.find("/a/f.txt: cannot read"), std::string::npos) << why;
    EXPECT_EQ(Entries(root_ / "out"), std::set<std::string>{"a"});
}

TEST_F(ExtractTest, ModeFollowsTheUmaskAndTimeIsSet)
{
    mode_t old = umask(027);
    std::string why;
    bool ok = Write({"run.sh"}, "#!/bin/sh\n", false, &why, {}, true)
              && Write({"data.txt"}, "data", false, &why, {}, false);
    umask(old);
    ASSERT_TRUE(ok) << why;
    struct stat st;
    ASSERT_EQ(stat((root_ / "out" / "run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    ASSERT_EQ(stat((root_ / "out" / "data.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

} // namespace
