// The store shared by the interpreters of several threads, as a Thread-based
// application runs them: threads that read Tcl's library (compiled in and
// packed) and an application's attached files at once, while others add
// files and run commands that turn the store off for their own work. Each
// thread has its own interpreter with the store installed; every read is
// compared with the stored bytes, and every file added is found afterwards.
// Run under ThreadSanitizer too (preset tsan).

#include "runtime/runtime.h"
#include "store/store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Rounds = 150;
constexpr int AddersFiles = 300;

// Failures seen by the worker threads, reported by the main thread.
class Failures {
public:
    void Add(std::string what)
    {
        std::lock_guard<std::mutex> held(lock_);
        if (list_.size() < 20) {
            list_.push_back(std::move(what));
        }
        count_++;
    }
    std::string Summary()
    {
        std::string out = std::to_string(count_) + " failures";
        for (const std::string &f : list_) {
            out += "\n  " + f;
        }
        return out;
    }
    int Count() const { return count_; }

private:
    std::mutex lock_;
    std::vector<std::string> list_;
    int count_ = 0;
};

// One thread's interpreter with the store's commands, as the interpreters
// that an application starts in other threads see the store: the store is
// registered for the whole process, and the process-wide set-up of start-up
// (Et_InstallStore: the encodings among it) ran once, in the main thread.
class ThreadInterp {
public:
    explicit ThreadInterp(Failures &failures)
        : interp_(Tcl_CreateInterp()), failures_(failures)
    {
        Et_BuiltinInit();
        Et_BuiltinRegisterFilesystem();
        Et_BuiltinCreateCommands(interp_);
    }
    ~ThreadInterp()
    {
        Tcl_DeleteInterp(interp_);
        // Runs the thread exit handlers: what the store made per thread.
        Tcl_FinalizeThread();
    }
    ThreadInterp(const ThreadInterp &) = delete;
    ThreadInterp &operator=(const ThreadInterp &) = delete;

    // Evaluates a script; a failure or another result than 'want' (when
    // given) is recorded. Returns the result.
    std::string Expect(const std::string &script, const char *want = nullptr)
    {
        int code = tclengine::Eval(interp_, script.c_str());
        std::string result = Tcl_GetStringResult(interp_);
        if (code != TCL_OK || (want != nullptr && result != want)) {
            failures_.Add(script + " -> " + std::to_string(code) + " "
                          + result);
        }
        return result;
    }
    // Reads a file's bytes through a channel: they must be the stored ones.
    void ExpectBytes(const std::string &path, std::string_view stored)
    {
        std::string script = "set f [open {" + path
                             + "} rb]; set d [read $f]; close $f; set d";
        if (tclengine::Eval(interp_, script.c_str()) != TCL_OK) {
            failures_.Add(script + " -> " + Tcl_GetStringResult(interp_));
            return;
        }
        Tcl_Size length;
        const unsigned char *bytes = tclengine::GetBytes(
            nullptr, Tcl_GetObjResult(interp_), &length);
        if (std::string_view(reinterpret_cast<const char *>(bytes),
                             static_cast<size_t>(length))
            != stored) {
            failures_.Add(path + ": other bytes than the stored ones");
        }
    }

private:
    Tcl_Interp *interp_;
    Failures &failures_;
};

// The stored bytes of a file, as the store gives them.
std::string Stored(const std::string &name)
{
    const BuiltinFile *f = Et_BuiltinLookup(name);
    if (f == nullptr) {
        return "(missing: " + name + ")";
    }
    BuiltinBytes bytes = Et_BuiltinRead(f);
    return std::string(bytes.view());
}

TEST(StoreThreads, ReadersAddersAndHostOnlyCommandsAtOnce)
{
    // The interpreter of the main thread installs the store first, as the
    // application's start-up does before it creates threads.
    Tcl_Interp *first = Tcl_CreateInterp();
    Et_InstallStore(first);

    // An application's attached files, under relative names and under the
    // mount point (the executable's path), as the record walk adds them.
    std::string mount = testing::TempDir() + "store_threads_app";
    // The process's own: the unit tests of both engines run at once.
    std::string tmp = testing::TempDir() + "store_threads_host"
                      + std::to_string(getpid());
    static const char util[] = "set found util";
    static const char data[] = "attached \x01\x02 bytes";
    Et_BuiltinAdd("threads/lib/util.tcl", util, sizeof util - 1, true);
    Et_BuiltinAdd("threads/data.bin", data, sizeof data - 1);
    Et_BuiltinSetMountPoint(mount);

    std::string lib = Et_LibraryDir;
    struct Read {
        std::string path;   // as the script names it
        std::string stored; // the bytes it must read; empty: as stored
    };
    // Compiled in, packed (inflated on first use, here by the threads at
    // once), and attached, each in a spelling the store must resolve.
    const std::vector<Read> reads = {
        {lib + "/init.tcl", {}},
        {lib + "/tclIndex", {}},
        {lib + "/encoding/koi8-u.enc", {}},
        {lib + "/encoding/macRoman.enc", {}},
        {"threads/data.bin", std::string(data, sizeof data - 1)},
        {"./threads/lib/../data.bin", std::string(data, sizeof data - 1)},
        {mount + "/threads/lib/util.tcl", util},
    };
    ASSERT_EQ(
        tclengine::Eval(
            first, ("llength [glob -directory {" + lib + "} *.tcl]").c_str()),
        TCL_OK);
    std::string libCount = Tcl_GetStringResult(first);

    Failures failures;
    auto reader = [&]() {
        ThreadInterp interp(failures);
        for (int round = 0; round < Rounds; round++) {
            for (const Read &r : reads) {
                interp.ExpectBytes(r.path, r.stored.empty() ? Stored(r.path)
                                                            : r.stored);
            }
            // Fresh path values each round: Tcl asks the file systems again.
            interp.Expect("file exists [string cat {" + lib + "} /init.tcl]",
                          "1");
            interp.Expect("source [string cat {" + mount
                              + "} /threads/lib/util.tcl]",
                          "util");
            interp.Expect("llength [glob -directory {" + lib + "} *.tcl]",
                          libCount.c_str());
        }
    };
    // Adds files with Et_NewBuiltinFile and reads each back at once.
    auto adder = [&](int id) {
        ThreadInterp interp(failures);
        for (int i = 0; i < AddersFiles; i++) {
            std::string name = "added/" + std::to_string(id) + "/d"
                               + std::to_string(i % 7) + "/f"
                               + std::to_string(i) + ".tcl";
            std::string value = std::to_string(id * 100000 + i);
            interp.Expect("Et_NewBuiltinFile " + name + " {set v " + value
                          + "}");
            interp.Expect("source " + name, value.c_str());
        }
    };
    // "file mkdir" turns the store's claims off for its own work.
    auto hostOnly = [&]() {
        ThreadInterp interp(failures);
        for (int round = 0; round < Rounds * 4; round++) {
            interp.Expect("file mkdir [file join {" + tmp + "} d"
                          + std::to_string(round) + "]");
        }
        interp.Expect("file delete -force {" + tmp + "}");
    };

    std::vector<std::thread> threads;
    threads.emplace_back(reader);
    threads.emplace_back(reader);
    threads.emplace_back(adder, 1);
    threads.emplace_back(adder, 2);
    threads.emplace_back(hostOnly);
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.Count(), 0) << failures.Summary();

    // No file was lost to another thread's addition.
    int missing = 0;
    for (int id = 1; id <= 2; id++) {
        for (int i = 0; i < AddersFiles; i++) {
            std::string name = "added/" + std::to_string(id) + "/d"
                               + std::to_string(i % 7) + "/f"
                               + std::to_string(i) + ".tcl";
            missing += Et_BuiltinLookup(name) == nullptr;
            missing += !Et_BuiltinIsDir("added/" + std::to_string(id) + "/d"
                                        + std::to_string(i % 7));
        }
    }
    EXPECT_EQ(missing, 0);
    Et_BuiltinSetMountPoint("");
    Tcl_DeleteInterp(first);
}

} // namespace
