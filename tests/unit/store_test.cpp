// Tests of the built-in file store: hashing and folding, lookup and
// shadowing, the channel driver, the replacement source, and what Tcl's
// file commands see of built-in names.

#include "store/store.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <zlib.h>

namespace {

class Interp {
public:
    Interp() : interp_(Tcl_CreateInterp())
    {
        Et_InstallStore(interp_);
        Et_BuiltinCreateCommands(interp_);
    }
    ~Interp() { Tcl_DeleteInterp(interp_); }

    // Evaluates a script; returns "code result".
    std::string Eval(const std::string &script)
    {
        int code = tclengine::Eval(interp_, script.c_str());
        return std::to_string(code) + " " + Tcl_GetStringResult(interp_);
    }
    // Evaluates a script that must succeed; returns its result.
    std::string Ok(const std::string &script)
    {
        int code = tclengine::Eval(interp_, script.c_str());
        EXPECT_EQ(code, TCL_OK)
            << script << ": " << Tcl_GetStringResult(interp_);
        return Tcl_GetStringResult(interp_);
    }
    Tcl_Interp *get() { return interp_; }

private:
    Tcl_Interp *interp_;
};

TEST(StoreHash, NamesThatFoldAlikeShareAChain)
{
    // What callers rely on: a chain in range, the same one for every
    // spelling of a name that the store takes as equal, and names spread
    // over the chains rather than piled into one (even before the store
    // is initialised: the fold table is a constant).
    const char *spellings[][3] = {
        {"a", "A", "a"},
        {"c:/tcl/lib", "C:\\TCL\\LIB", "C:/Tcl/Lib"},
        {"d\xe9j\xe0", "D\xe9J\xe0", "d\xe9j\xe0"},
        {"lib/util.tcl", "LIB\\UTIL.TCL", "Lib/Util.Tcl"},
    };
    for (const auto &names : spellings) {
        int chain = Et_BuiltinHash(names[0]);
        EXPECT_GE(chain, 0);
        EXPECT_LT(chain, BUILTIN_CHAINS);
        for (const char *name : names) {
            EXPECT_EQ(Et_BuiltinHash(name), chain) << name;
        }
    }
    std::set<int> chains;
    for (int i = 0; i < 1000; i++) {
        chains.insert(Et_BuiltinHash("file" + std::to_string(i) + ".tcl"));
    }
    EXPECT_GT(chains.size(), static_cast<size_t>(BUILTIN_CHAINS / 2));
}

TEST(StoreCompare, FoldsCaseAndSlashesOnly)
{
    Et_BuiltinInit();
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"C:/TCL/lib/INIT.tcl", "c:\\tcl\\LIB\\init.TCL", 0},
        {"abc", "abd", -1},
        {"abd", "abc", 1},
        {"ab", "abc", -1},
        {"\xc3\xa9", "\xc3\x89", 1}, // no folding above 127
        {"\xe9", "a", -1},           // folded bytes are signed
    };
    for (const Case &c : cases) {
        int r = Et_BuiltinCompare(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(StoreLookup, FoldingAndLexicalNormalisationOnly)
{
    Et_BuiltinInit();
    static const char data[] = "x";
    Et_BuiltinAdd("lookup/x.tcl", data, 1);
    Et_BuiltinAdd("lookup/a/b", data, 1);
    EXPECT_NE(Et_BuiltinFind("LOOKUP\\X.TCL"), nullptr);
    EXPECT_NE(Et_BuiltinFind("./lookup/x.tcl"), nullptr);
    EXPECT_NE(Et_BuiltinFind("lookup/a//b"), nullptr);
    EXPECT_EQ(Et_BuiltinFind("lookup/x.tcl "), nullptr);
    Tcl_Size size = -1;
    EXPECT_EQ(Et_BuiltinFind("C:/TCL/lib/tcl8.3/tclIndex", &size) != nullptr,
              true);
    EXPECT_GT(size, 0);
    EXPECT_TRUE(Et_BuiltinIsDir("lookup/a"));
    EXPECT_TRUE(Et_BuiltinIsDir("LOOKUP"));
    EXPECT_FALSE(Et_BuiltinIsDir("lookup/x.tcl"));

    // A run of separators in a name ends one directory name: the
    // directory answers with any number of trailing separators.
    Et_BuiltinAdd("/abs//runs///f", data, 1);
    for (const char *dir : {"/abs", "/abs/", "/abs//", "/abs///", "/abs//runs",
                            "/abs//runs//", "/abs//runs////"}) {
        EXPECT_TRUE(Et_BuiltinIsDir(dir)) << dir;
    }
    EXPECT_FALSE(Et_BuiltinIsDir("/abs//runs///f"));
    EXPECT_FALSE(Et_BuiltinIsDir("/abs//r"));
}

TEST(StoreLibrary, CompiledInFilesAreStoredAsPromised)
{
    Et_BuiltinInit();
    // The build links the table into its chains: every compiled-in file
    // and directory sits in the chain its hash names, the last of a name
    // first.
    for (int i = 0; i < Et_CompiledFileCount; i++) {
        const BuiltinFile *f = &Et_CompiledFiles[i];
        bool found = false;
        for (const BuiltinFile *g =
                 Et_CompiledFileHeads[Et_BuiltinHash(f->name)];
             g; g = g->next) {
            found = found || g == f;
        }
        EXPECT_TRUE(found) << f->name;
        EXPECT_EQ(Et_BuiltinLookup(f->name), f) << f->name;
    }
    for (int i = 0; i < Et_CompiledDirCount; i++) {
        EXPECT_TRUE(Et_BuiltinIsDir(Et_CompiledDirs[i].name))
            << Et_CompiledDirs[i].name;
    }
    Tcl_Size size = 0;
    const char *index = Et_BuiltinFind("C:/TCL/lib/tcl8.3/tclIndex", &size);
    ASSERT_NE(index, nullptr);
    // The index is stored unchanged: the auto-loader insists on its header.
    EXPECT_EQ(std::string(index, 38), "# Tcl autoload index file, version 2.0");
    // Scripts are compacted: no comment lines, no indentation.
    const char *init = Et_BuiltinFind("c:\\tcl\\lib\\tcl8.3\\init.tcl", &size);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init[size], '\0');
    std::string text(init, size);
    EXPECT_EQ(text.find("\n#"), std::string::npos);
    EXPECT_EQ(text.find("\n "), text.find("\\\n ") + 1) << "indented line kept";
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(Et_BuiltinFind("C:/TCL/lib/tcl8.3/encoding/cp1252.enc"), nullptr);
    EXPECT_NE(Et_BuiltinFind("tclsh/stowcaskTCLSH.tcl"), nullptr);
}

// Packs bytes as the build does: a raw deflate stream.
std::string RawDeflate(const std::string &bytes)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(StorePacked, InflatedOnceOnFirstUseAndKept)
{
    Et_BuiltinInit();
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "set zone Europe/Berlin\n"},
        {"binary", std::string("\0\1\2\xff\0", 5)},
        {"long", std::string(200000, 'z') + "end"},
    };
    for (const Case &c : cases) {
        std::string packed = RawDeflate(c.bytes);
        BuiltinFile f{c.name,
                      nullptr,
                      static_cast<int>(c.bytes.size()),
                      nullptr,
                      false,
                      reinterpret_cast<const unsigned char *>(packed.data()),
                      static_cast<int>(packed.size())};
        const char *data = Et_BuiltinData(&f);
        ASSERT_NE(data, nullptr) << c.name;
        EXPECT_EQ(std::string(data, c.bytes.size()), c.bytes) << c.name;
        EXPECT_EQ(data[c.bytes.size()], '\0') << c.name;
        // The same memory on every later call, even once the stream is gone.
        packed.assign(packed.size(), '\xff');
        EXPECT_EQ(Et_BuiltinData(&f), data) << c.name;
        // The store keeps what it inflates for good; this record is the
        // test's own and goes with the loop.
        Tcl_Free(const_cast<char *>(data));
    }
}

TEST(StorePacked, TimeZonesEncodingsAndCataloguesArePacked)
{
    Interp i;
    auto has = [](std::string_view name, std::string_view part) {
        return name.find(part) != std::string_view::npos;
    };
    // Tcl 9's table packs the library's packages too (the modules, opt,
    // the cookie jar's scripts; its public suffix list is compressed
    // already), which only "package require" reads.
    auto onDemand = [&](std::string_view name) {
        bool package = has(name, "/tcl9/") || has(name, "/opt0.4/")
                       || (has(name, "/cookiejar0.2/")
                           && !has(name, "public_suffix_list"));
        return has(name, "/tzdata/") || has(name, "/encoding/")
               || has(name, "/msgs/") || (STOWCASK_TCL9 && package);
    };
    for (int n = 0; n < Et_CompiledFileCount; n++) {
        EXPECT_FALSE(onDemand(Et_CompiledFiles[n].name))
            << Et_CompiledFiles[n].name;
    }
    int zones = 0;
    for (int n = 0; n < Et_PackedFileCount; n++) {
        std::string name = Et_PackedNames + Et_PackedFiles[n].name;
        EXPECT_TRUE(onDemand(name)) << name;
        zones += name.find("/tzdata/") != std::string::npos;
        // Found by any spelling, once, and inflated to the recorded size.
        std::string upper = name;
        for (char &c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        const BuiltinFile *f = Et_BuiltinLookup(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(Et_BuiltinLookup(upper), f) << name;
        EXPECT_NE(f->packed, nullptr) << name;
        EXPECT_EQ(f->size, Et_PackedFiles[n].size) << name;
        const char *data = Et_BuiltinData(f);
        ASSERT_NE(data, nullptr) << name;
        EXPECT_EQ(std::strlen(data), static_cast<size_t>(f->size)) << name;
    }
    EXPECT_GT(zones, 500);
    EXPECT_GT(Et_PackedFileCount, zones + 150);

    // Status gives the inflated size; reading gives the inflated text.
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {"set n C:/TCL/lib/tcl8.3/tzdata/Europe/Berlin; set f [open $n]; "
         "set t [read $f]; close $f; expr {[file size $n] == [string length "
         "$t]}",
         "1"},
        {"string range $t 0 29", "# created by tools/tclZIC.tcl "},
        {"file isdirectory C:/TCL/lib/tcl8.3/tzdata/America/Argentina", "1"},
        {"file exists C:/TCL/lib/tcl8.3/tzdata/Etc/GMT+5", "1"},
        {"llength [glob -directory C:/TCL/lib/tcl8.3/tzdata/Europe -tails B*]",
         "8"},
        // A file registered at run time shadows a packed one.
        {"Et_NewBuiltinFile C:/TCL/lib/tcl8.3/tzdata/Antarctica/Troll "
         "shadowed; "
         "set f [open c:/tcl/lib/tcl8.3/tzdata/antarctica/troll]; read $f",
         "shadowed"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(i.Eval(c.script), std::string("0 ") + c.result) << c.script;
    }
}

TEST(StoreCommands, NewBuiltinFileRegistersAndShadows)
{
    Interp i;
    EXPECT_EQ(i.Eval("Et_NewBuiltinFile x"),
              "1 wrong # args: should be \"Et_NewBuiltinFile filename data\"");
    i.Ok("Et_NewBuiltinFile shadow.tcl {set v first}");
    i.Ok("set early [open shadow.tcl]");
    i.Ok("Et_NewBuiltinFile SHADOW.TCL {set v second}");
    EXPECT_EQ(i.Ok("source shadow.tcl"), "second");
    EXPECT_EQ(i.Ok("read $early"), "set v first");
    i.Ok("close $early");
    EXPECT_EQ(i.Ok("set f [open shadow.tcl]; set d [read $f]; close $f; set d"),
              "set v second");

    // Empty data: size 0, empty source result, immediate end of file.
    i.Ok("Et_NewBuiltinFile empty.tcl {}");
    EXPECT_EQ(i.Ok("file size empty.tcl"), "0");
    EXPECT_EQ(i.Ok("set r [source empty.tcl]"), "");
    EXPECT_EQ(i.Ok("set f [open empty.tcl]; set d [read $f]; set e [eof $f]; "
                   "close $f; list [string length $d] $e"),
              "0 1");

    // A NUL inside: source stops there, a channel delivers every byte.
    i.Ok("Et_NewBuiltinFile nul.tcl \"set z 1\\x00set z 2\"");
    EXPECT_EQ(i.Ok("source nul.tcl"), "1");
    EXPECT_EQ(i.Ok("set f [open nul.tcl]; fconfigure $f -translation binary; "
                   "set d [read $f]; close $f; string length $d"),
              "15");

    // Characters above 255 keep their low byte only.
    i.Ok("Et_NewBuiltinFile bytes.bin [binary format H* 00ff41]");
    EXPECT_EQ(i.Ok("set f [open bytes.bin]; fconfigure $f -translation binary;"
                   " binary scan [read $f] H* h; close $f; set h"),
              "00ff41");
}

// Every way of closing a built-in channel frees it once: Tcl 9 calls the
// driver's close2 for the read side first and then for the whole channel
// at every close. Each form runs many times, so that a freed instance
// handed out again and freed twice shows in the bytes read.
TEST(StoreChannel, EveryCloseFreesTheChannelOnce)
{
    Interp i;
    static const char data[] = "0123456789";
    Et_BuiltinAdd("close/data.txt", data, sizeof data - 1, true);
    struct Case {
        const char *close;
        const char *result;
    } cases[] = {
        {"close $f", "0 "},
        {"chan close $f", "0 "},
        // The only side of a read-only channel: the whole channel.
        {"chan close $f read", "0 "},
        // The side it does not have: refused, the channel stays open.
        {"list [catch {chan close $f write}] [read $f 3] [close $f]",
         "0 1 345 {}"},
    };
    for (const Case &c : cases) {
        for (int n = 0; n < 50; n++) {
            i.Ok("set f [open close/data.txt]; set head [read $f 3]");
            std::string closed = i.Eval(c.close);
            EXPECT_EQ(closed, c.result) << c.close;
            EXPECT_EQ(i.Ok("set head"), "012") << c.close;
            EXPECT_EQ(i.Ok("llength [chan names etbi_*]"), "0") << c.close;
        }
    }
}

#if STOWCASK_TCL9
// Tcl 9 sizes a file of the store by Tcl_Size: one past 4 GiB reads,
// seeks and answers its size as Tcl's own files do, at positions past
// both 32-bit limits. The bytes are an anonymous mapping reserved but
// never backed: only the page written at its end takes memory.
TEST(StoreChannel, FilesPastFourGiBOnTcl9)
{
    Interp i;
    constexpr Tcl_Size size = Tcl_Size{5} << 30;
    void *map = mmap(nullptr, static_cast<size_t>(size) + 1,
                     PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char *data = static_cast<char *>(map);
    // The last four bytes; the mapping's zero byte behind them ends it.
    constexpr std::string_view tail = "tail";
    std::copy(tail.begin(), tail.end(), data + size - 4);
    Et_BuiltinAdd("large/five.bin", data, size);
    Tcl_Size found = 0;
    EXPECT_EQ(Et_BuiltinFind("large/five.bin", &found), data);
    EXPECT_EQ(found, size);
    EXPECT_EQ(i.Ok("file size large/five.bin"), "5368709120");
    i.Ok("set f [open large/five.bin rb]");
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {"seek $f -4 end; list [tell $f] [read $f] [eof $f]",
         "5368709116 tail 1"},
        {"seek $f 3221225472; list [tell $f] [string length [read $f 8]]",
         "3221225472 8"},
        {"seek $f 4294967296; seek $f 1 current; tell $f", "4294967297"},
        // Clamped to the file, as every seek of the store is.
        {"seek $f 6000000000; tell $f", "5368709120"},
        {"seek $f -6000000000 end; tell $f", "0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(i.Ok(c.script), c.result) << c.script;
    }
    i.Ok("close $f");
}
#endif

TEST(StoreChannel, ReadOnlySeekClampedAndCounted)
{
    Interp i;
    i.Ok("Et_NewBuiltinFile chan.txt 0123456789");
    std::string first = i.Ok("set a [open chan.txt w]");
    std::string second = i.Ok("set b [open chan.txt]");
    // Names carry one fixed tag and a counter that grows by one.
    std::string tag = first.substr(0, first.rfind('_') + 1);
    ASSERT_EQ(tag.rfind("etbi_", 0), 0u) << first;
    EXPECT_EQ(second.substr(0, tag.size()), tag);
    EXPECT_EQ(std::stoul(second.substr(tag.size()), nullptr, 16),
              std::stoul(first.substr(tag.size()), nullptr, 16) + 1);

    EXPECT_EQ(i.Eval("puts $a x"),
              "1 channel \"" + first + "\" wasn't opened for writing");
    EXPECT_EQ(i.Ok("read $a 3"), "012");
    struct Case {
        const char *script;
        const char *position;
    } cases[] = {
        {"seek $b -5 start; tell $b", "0"},
        {"seek $b 10 end; tell $b", "10"},
        {"seek $b 4; seek $b 3 current; tell $b", "7"},
        {"seek $b 0; read $b; tell $b", "10"},
        {"seek $b -2 end; read $b", "89"},
        // Offsets at the ends of the 64-bit range clamp, never wrap.
        {"seek $b 9223372036854775807 end; tell $b", "10"},
        {"seek $b 9223372036854775807 start; tell $b", "10"},
        {"seek $b 5; seek $b 9223372036854775807 current; tell $b", "10"},
        {"seek $b 5; seek $b -9223372036854775808 current; tell $b", "0"},
        {"seek $b -9223372036854775808 end; tell $b", "0"},
        {"seek $b 4; seek $b -9223372036854775807 current; tell $b", "0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(i.Ok(c.script), c.position) << c.script;
    }
    i.Ok("close $a; close $b");
}

TEST(StoreSource, UsageCodesErrorsAndScriptName)
{
    Interp i;
    /* Tcl's own usage and option messages, as tclsh gives them: Tcl 9
     * names the option's value differently and takes "-nopkg" as the one
     * option of three words. */
    const std::string args = STOWCASK_TCL9 ? "?-encoding encoding? fileName"
                                           : "?-encoding name? fileName";
    const std::string usage = "1 wrong # args: should be \"source " + args
                              + "\"";
    EXPECT_EQ(i.Eval("source"), usage);
    EXPECT_EQ(i.Eval("source a b"),
              STOWCASK_TCL9 ? "1 bad option \"a\": must be -nopkg" : usage);
    EXPECT_EQ(i.Eval("::source"),
              "1 wrong # args: should be \"::source " + args + "\"");
    if (STOWCASK_TCL9) {
        Et_BuiltinAdd("nopkg/run.tcl", "set ran 1", 9, true);
        EXPECT_EQ(i.Eval("source -nopkg nopkg/run.tcl; set ran"), "0 1");
    }
    EXPECT_EQ(i.Eval("source -e utf-8 a"),
              "1 bad option \"-e\": must be -encoding");

    i.Ok("Et_NewBuiltinFile ret.tcl {return -code error x}");
    EXPECT_EQ(i.Eval("source ret.tcl"), "0 x");
    i.Ok("Et_NewBuiltinFile ret2.tcl {return y; set never 1}");
    EXPECT_EQ(i.Eval("source ret2.tcl"), "0 y");
    i.Ok("Et_NewBuiltinFile brk.tcl {set q 5; break}");
    EXPECT_EQ(i.Eval("source brk.tcl"), "0 ");
    EXPECT_EQ(i.Eval("source -encoding utf-8 ret2.tcl"), "0 y");

    i.Ok("Et_NewBuiltinFile a.tcl \"set x 1\\nset y 2\\nerror boom\\n\"");
    EXPECT_EQ(i.Eval("source a.tcl"), "1 boom");
    std::string info = i.Ok("set errorInfo");
    EXPECT_NE(info.find("\n    (file \"a.tcl\" line 3)"), std::string::npos)
        << info;

    std::string longName(200, 'n');
    i.Ok("Et_NewBuiltinFile " + longName + " {error long}");
    i.Eval("source " + longName);
    info = i.Ok("set errorInfo");
    EXPECT_NE(info.find("(file \"" + std::string(150, 'n') + "\" line 1)"),
              std::string::npos);
    EXPECT_EQ(info.find(std::string(151, 'n')), std::string::npos);

    // While a built-in file runs, info script names it; afterwards the
    // old name is back, also after an error.
    i.Ok("Et_NewBuiltinFile where.tcl {info script}");
    i.Ok("info script outer.tcl");
    EXPECT_EQ(i.Ok("source where.tcl"), "where.tcl");
    EXPECT_EQ(i.Ok("info script"), "outer.tcl");
    i.Eval("source a.tcl");
    EXPECT_EQ(i.Ok("info script"), "outer.tcl");
    EXPECT_EQ(i.Ok("set errorInfo").find("(file \"a.tcl\" line 3)")
                  != std::string::npos,
              true);

    // A name that is not built-in goes to Tcl's own file evaluation,
    // which reports the host's error.
    EXPECT_EQ(i.Eval("source /nonexistent/x.tcl"),
              "1 couldn't read file \"/nonexistent/x.tcl\": no such file or "
              "directory");
    EXPECT_EQ(i.Ok("lrange $errorCode 0 1"), "POSIX ENOENT");
}

TEST(StoreFileCommands, BuiltinNamesAnswerTclsFileQueries)
{
    Interp i;
    i.Ok("Et_NewBuiltinFile q/data.txt hello");
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {"file exists q/data.txt", "1"},
        {"file exists {Q\\DATA.TXT}", "1"},
        {"file readable q/data.txt", "1"},
        {"file writable q/data.txt", "0"},
        {"file executable q/data.txt", "0"},
        {"file isfile q/data.txt", "1"},
        {"file isdirectory q/data.txt", "0"},
        {"file isdirectory q", "1"},
        {"file size q/data.txt", "5"},
        {"file mtime q/data.txt", "0"},
        {"file stat q/data.txt s; list $s(mode) $s(size) $s(type) $s(uid) "
         "$s(mtime)",
         "33024 5 file 0 0"},
        {"file exists {C:\\TCL\\LIB\\TCL8.3\\INIT.TCL}", "1"},
        {"glob -directory q -tails *", "data.txt"},
        // Stored files are read-only and not executable, to glob as well.
        {"glob -directory q -tails -types r *", "data.txt"},
        {"glob -nocomplain -directory q -tails -types w *", ""},
        {"glob -nocomplain -directory q -tails -types x *", ""},
        // Tcl 9's library has the cookie jar and no http1.0.
        {"lsort [glob -directory C:/TCL/lib/tcl8.3 -tails -types d *]",
         STOWCASK_TCL9 ? "cookiejar0.2 encoding msgs opt0.4 tzdata"
                       : "encoding http1.0 msgs opt0.4 tzdata"},
        {"file normalize C:/TCL/lib/tcl8.3/msgs", "C:/TCL/lib/tcl8.3/msgs"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(i.Eval(c.script), std::string("0 ") + c.result) << c.script;
    }
}

TEST(StoreSource, EncodingNamesAreCheckedAndDecodeStoredBytes)
{
    Interp i;
    std::string host = testing::TempDir() + "store_enc_host.tcl";
    i.Ok("set f [open {" + host + "} w]; puts $f {set v host}; close $f");
    // Bytes (registered by Et_NewBuiltinFile) and text (registered with
    // the text flag) under the same Latin-1 e-acute.
    i.Ok("Et_NewBuiltinFile enc/bytes.tcl [encoding convertto iso8859-1 "
         "{set v \u00e9}]");
    static const char utf8Text[] = "set v \xc3\xa9";
    Et_BuiltinAdd("enc/text.tcl", utf8Text, sizeof utf8Text - 1, true);
    static const char bom[] = "\xef\xbb\xbfset v bom";
    Et_BuiltinAdd("enc/bom.tcl", bom, sizeof bom - 1, true);
    struct Case {
        std::string script;
        std::string result;
    } cases[] = {
        {"source -encoding nosuch enc/bytes.tcl",
         "1 unknown encoding \"nosuch\""},
        {"source -encoding nosuch enc/text.tcl",
         "1 unknown encoding \"nosuch\""},
        {"source -encoding nosuch {" + host + "}",
         "1 unknown encoding \"nosuch\""},
        {"source -encoding iso8859-1 enc/bytes.tcl; scan $v %c", "0 233"},
        {"source -encoding utf-8 enc/text.tcl; scan $v %c", "0 233"},
        {"source -encoding iso8859-1 enc/text.tcl; scan $v %c", "0 233"},
        {"source enc/text.tcl; scan $v %c", "0 233"},
        {"source enc/bom.tcl", "0 bom"},
        {"source -encoding utf-8 {" + host + "}", "0 host"},
    };
    for (const Case &c : cases) {
        i.Ok("set v {}");
        EXPECT_EQ(i.Eval(c.script), c.result) << c.script;
    }
    std::remove(host.c_str());
}

TEST(StoreSource, CoroutinesYieldInsideSourcedFiles)
{
    Interp i;
    std::string host = testing::TempDir() + "store_yield_host.tcl";
    i.Ok("set f [open {" + host
         + "} w];"
           " puts $f {lappend ::trail [info script]; lappend ::trail [yield a];"
           " lappend ::trail done}; close $f");
    i.Ok("Et_NewBuiltinFile co/y.tcl {lappend ::trail [info script];"
         " lappend ::trail [yield a]; lappend ::trail done}");
    i.Ok("Et_NewBuiltinFile co/outer.tcl {source co/y.tcl; lappend ::trail "
         "outer}");
    struct Case {
        std::string file;
        std::string trail;
    } cases[] = {
        {"co/y.tcl", "co/y.tcl b done | main.tcl"},
        {"co/outer.tcl", "co/y.tcl b done outer | main.tcl"},
        {host, host + " b done | main.tcl"},
    };
    for (const Case &c : cases) {
        i.Ok("set ::trail {}; info script main.tcl");
        EXPECT_EQ(i.Eval("coroutine co source {" + c.file + "}"), "0 a")
            << c.file;
        // Resumed, the file runs to its end: the coroutine returns what
        // source returns (the file's last result) and is gone.
        EXPECT_EQ(i.Eval("co b"), "0 " + c.trail.substr(0, c.trail.find(" | ")))
            << c.file;
        EXPECT_EQ(i.Ok("info commands co"), "") << c.file;
        EXPECT_EQ(i.Ok("return \"[join $::trail] | [info script]\""), c.trail);
    }
    std::remove(host.c_str());
}

TEST(StoreReadOnly, DeleteAndRenameFailAndLeaveNothing)
{
    Interp i;
    std::string dir = testing::TempDir() + "store_ro";
    i.Ok("file delete -force {" + dir + "}; file mkdir {" + dir + "}");
    i.Ok("Et_NewBuiltinFile ro/a.tcl {set a 1}");
    i.Ok("Et_NewBuiltinFile ro/sub/b.tcl {set b 1}");
    struct Case {
        std::string script;
        std::string result;
    } cases[] = {
        {"file delete ro/a.tcl",
         "error deleting \"ro/a.tcl\": read-only file system"},
        {"file delete -force ro/a.tcl",
         "error deleting \"ro/a.tcl\": read-only file system"},
        {"file delete -force ro/sub",
         "error deleting \"ro/sub\": read-only file system"},
        {"file rename ro/a.tcl {" + dir + "/a.tcl}",
         "error renaming \"ro/a.tcl\": read-only file system"},
        {"file rename -force -- ro/a.tcl {" + dir + "}",
         "error renaming \"ro/a.tcl\": read-only file system"},
        {"file rename ro/sub {" + dir + "/sub}",
         "error renaming \"ro/sub\": read-only file system"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(i.Eval(c.script), "1 " + c.result) << c.script;
        EXPECT_EQ(i.Ok("list [lindex $errorCode 1] [file exists ro/a.tcl]"
                       " [file exists ro/sub/b.tcl]"
                       " [glob -nocomplain -directory {"
                       + dir + "} *]"),
                  "EROFS 1 1 {}")
            << c.script;
    }
    // Host files still rename, and copies out of the store still work.
    i.Ok("file copy ro/a.tcl {" + dir + "/copy.tcl}");
    i.Ok("file rename {" + dir + "/copy.tcl} {" + dir + "/moved.tcl}");
    EXPECT_EQ(i.Ok("glob -tails -directory {" + dir + "} *"), "moved.tcl");
    i.Ok("file delete -force {" + dir + "}");
}

// The executable as a directory: every relative name is reachable under
// the mount point too, and relative names match in their lexically
// normalised forms and after a cd into the store.
TEST(StoreMountPoint, PathIdiomsFindTheSameFile)
{
    Interp i;
    std::string mp = testing::TempDir() + "store_mnt_app";
    i.Ok("set mp {" + mp
         + "}; set f [open $mp w]; puts -nonewline $f EXE;"
           " close $f; file attributes $mp -permissions 0640; set home [pwd]");
    static const char util[] = "set found util";
    Et_BuiltinAdd("mnt/util.tcl", util, sizeof util - 1, true);
    static const char deep[] = "deep";
    Et_BuiltinAdd("mnt/sub/deep.txt", deep, sizeof deep - 1, true);
    Et_BuiltinSetMountPoint(mp);
    struct Case {
        const char *path; // evaluated as a Tcl word
    } cases[] = {
        {"mnt/util.tcl"},
        {"./mnt/util.tcl"},
        {"mnt//util.tcl"},
        {"mnt/sub/../util.tcl"},
        {"$mp/mnt/util.tcl"},
        {"$mp/./mnt/util.tcl"},
        {"[file join $mp mnt util.tcl]"},
        {"[file normalize $mp/mnt/util.tcl]"},
        {"[lindex [glob -directory $mp/mnt util*] 0]"},
    };
    for (const Case &c : cases) {
        std::string p = c.path;
        EXPECT_EQ(i.Eval("list [file exists " + p + "] [file size " + p
                         + "]"
                           " [set f [open "
                         + p
                         + "]; read $f][close $f]"
                           " [source "
                         + p + "]"),
                  "0 1 14 {set found util} util")
            << p;
    }
    struct Query {
        const char *script;
        const char *result;
    } queries[] = {
        // The executable is a file to what stats it, a directory only
        // for the names below it.
        {"list [file isdirectory $mp] [file isfile $mp] [file type $mp]",
         "0 1 file"},
        {"file isdirectory $mp/mnt/sub", "1"},
        // A host file whose name merely starts with the executable's is
        // not below the mount point.
        {"file exists ${mp}mnt/util.tcl", "0"},
        // The runtime's own start-up scripts are not the application's.
        {"expr {\"tclsh\" in [glob -tails -directory $mp *]}", "0"},
        {"expr {[file normalize $mp/mnt/sub/../util.tcl] eq "
         "\"$mp/mnt/util.tcl\"}",
         "1"},
        {"expr {\"mnt\" in [glob -tails -directory $mp *]}", "1"},
        {"lsort [glob -tails -directory $mp/mnt *]", "sub util.tcl"},
        {"cd $mp; list [file exists mnt/sub/deep.txt] [expr {[pwd] eq $mp}]",
         "1 1"},
        {"cd $mp/mnt; list [file exists util.tcl] [file exists sub/deep.txt]"
         " [set f [open sub/deep.txt]; read $f][close $f]",
         "1 1 deep"},
        {"cd $mp/mnt/sub; file exists ../util.tcl", "1"},
        {"cd $home; list [file exists util.tcl] [file exists mnt/util.tcl]",
         "0 1"},
        // A relative cd into a directory only the store has: [pwd] names
        // it under the mount point, and relative names resolve there.
        {"cd $home; cd mnt/sub; set r [list [string equal [pwd] $mp/mnt/sub]"
         " [file exists deep.txt] [file exists ../util.tcl]]; cd $home; set r",
         "1 1 1"},
        // The executable behind the mount point still reads as a file.
        {"set f [open $mp rb]; set d [read $f]; close $f; set d", "EXE"},
        // Tcl 9 writes permissions with the 0o prefix.
        {"list [file size $mp] [file attributes $mp -permissions]",
         STOWCASK_TCL9 ? "3 0o640" : "3 00640"},
    };
    for (const Query &q : queries) {
        EXPECT_EQ(i.Eval(q.script), std::string("0 ") + q.result) << q.script;
    }
    EXPECT_EQ(i.Ok("file normalize $mp/mnt/sub/../util.tcl"),
              mp + "/mnt/util.tcl");
    EXPECT_EQ(i.Ok("cd $mp; pwd"), mp);
    EXPECT_EQ(i.Ok("lindex [file size $mp] 0"), "3");
    i.Ok("cd $home; file delete $mp");
    Et_BuiltinSetMountPoint("");
}

// Text files decode as UTF-8 whatever the system encoding, in child
// interpreters too; bytes read in the system encoding as before.
TEST(StoreChannel, TextFilesReadAsUtf8)
{
    Interp i;
    static const char notes[] = "caf\xc3\xa9";
    Et_BuiltinAdd("utf/notes.txt", notes, sizeof notes - 1, true);
    static const char script[] = "set v caf\xc3\xa9";
    Et_BuiltinAdd("utf/script.tcl", script, sizeof script - 1, true);
    i.Ok("Et_NewBuiltinFile utf/bytes.txt [encoding convertto utf-8 "
         "caf\\u00e9]");
    i.Ok("set saved [encoding system]; encoding system iso8859-1");
    // The child finds Tcl's library in the store, as the runtime's do.
    i.Ok(std::string("set env(TCL_LIBRARY) ") + Et_LibraryDir);
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {"set f [open utf/notes.txt]; set d [read $f]; close $f; string length "
         "$d",
         "4"},
        {"set f [open utf/notes.txt]; set d [read $f]; close $f; scan [string "
         "index $d 3] %c",
         "233"},
        {"set f [open utf/bytes.txt]; set d [read $f]; close $f; string length "
         "$d",
         "5"},
        {"set f [open C:/TCL/lib/tcl8.3/init.tcl]; set e [fconfigure $f "
         "-encoding];"
         " close $f; set e",
         "utf-8"},
        {"set f [open utf/bytes.txt]; set e [fconfigure $f -encoding]; close "
         "$f; set e",
         "iso8859-1"},
        // Last: Tcl 9 sets the system encoding back to the one it started
        // with when it creates an interpreter.
        {"interp create kid; set r [kid eval {source utf/script.tcl; string "
         "length $v}];"
         " interp delete kid; set r",
         "4"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(i.Eval(c.script), std::string("0 ") + c.result) << c.script;
    }
    i.Ok("encoding system $saved");
}

// A directory that the store implies and the host has is the host's as
// well: listings merge, cd moves the process, and writes below a
// directory the store only implies go to the host.
TEST(StoreHostDirs, HostDirectoriesStayVisible)
{
    Interp i;
    std::string dir = testing::TempDir() + "store_hostdirs";
    i.Ok("set d {" + dir
         + "}; file delete -force $d; file mkdir $d/both;"
           " close [open $d/both/host.txt w]; set home [pwd]");
    i.Ok("Et_NewBuiltinFile $d/both/store.txt s");
    i.Ok("Et_NewBuiltinFile $d/only/defaults.tcl {set x 1}");
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {"lsort [glob -tails -directory $d/both *]", "host.txt store.txt"},
        {"lsort [glob -tails -directory $d/both *.txt]", "host.txt store.txt"},
        {"list [file exists $d/both/host.txt] [file exists $d/both/store.txt]",
         "1 1"},
        {"lmap p [glob -directory $d/both *] {file exists $p}", "1 1"},
        {"cd $d/both; list [expr {[pwd] eq \"$d/both\"}] [expr {[exec pwd] eq "
         "\"$d/both\"}]"
         " [file exists host.txt] [file exists store.txt]",
         "1 1 1 1"},
        {"cd $home; file mkdir $d/only; file isdirectory $d/only", "1"},
        {"set f [open $d/only/log.txt w]; puts $f x; close $f;"
         " lsort [glob -tails -directory $d/only *]",
         "defaults.tcl log.txt"},
        {"file copy $d/both/host.txt $d/only/copy.txt; file exists "
         "$d/only/copy.txt",
         "1"},
        {"lsort [glob -tails -directory $d *]", "both only"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(i.Eval(c.script), std::string("0 ") + c.result) << c.script;
    }
    i.Ok("cd $home");
    // What the host now holds: the directory and files written there.
    EXPECT_EQ(i.Ok("lsort [glob -tails -directory $d/only -types f *]"),
              "copy.txt defaults.tcl log.txt");
    i.Ok("file delete -force $d");
}

} // namespace
