/*
 * shell_cmds_unix_test.cpp --
 *
 *	Tests of ::stowcask::getSpecialDir and ::stowcask::shortcut with the
 *	freedesktop back end: argument handling and messages, the folder
 *	table under a test home and XDG variables, and desktop entries read
 *	back field by field.
 */

#include "commands/commands.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/* The folder names and options in the order the lookup messages give. */
const std::vector<std::string> kFolderNames = {"DESKTOP",
                                               "INTERNET",
                                               "PROGRAMS",
                                               "CONTROLS",
                                               "PRINTERS",
                                               "PERSONAL",
                                               "FAVORITES",
                                               "STARTUP",
                                               "RECENT",
                                               "SENDTO",
                                               "BITBUCKET",
                                               "STARTMENU",
                                               "DESKTOPDIRECTORY",
                                               "DRIVES",
                                               "NETWORK",
                                               "NETHOOD",
                                               "FONTS",
                                               "TEMPLATES",
                                               "COMMON_STARTMENU",
                                               "COMMON_PROGRAMS",
                                               "COMMON_STARTUP",
                                               "COMMON_DESKTOPDIRECTORY",
                                               "APPDATA",
                                               "PRINTHOOD",
                                               "ALTSTARTUP",
                                               "COMMON_ALTSTARTUP",
                                               "COMMON_FAVORITES",
                                               "INTERNET_CACHE",
                                               "COOKIES",
                                               "HISTORY"};
// As with the folder names, the order counts: LookupMessage joins the names as they stand and the
// tests compare the whole text. ShortcutBadWords is the test that uses this list.
const std::vector<std::string> kOptionNames = {
    "-objectPath", "-description", "-workingDirectory", "-icon", "-arguments"};

/* The interpreter's lookup message for a bad or ambiguous word. */
std::string LookupMessage(const std::string &kind, const std::string &word,
                          const std::vector<std::string> &names)
{
    // The kind is "bad" for a word that matches no name and "ambiguous" for one that is a prefix
    // of several. The word is put in as typed, so an empty word gives a pair of bare quotes.
    std::string text = kind + " option \"" + word + "\": must be ";
    for (std::size_t i = 0; i < names.size(); i++) {
        // The last name is tested for first, so it gets ", or " and not a plain comma. The list
        // must hold at least two names, as a single one would also start with ", or ".
        if (i + 1 == names.size()) {
            text += ", or ";
        } else if (i > 0) {
            text += ", ";
        }
        text += names[i];
    }
    return text;
}

/* Reverses the string escapes of a desktop entry value. */
std::string Unescape(const std::string &value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); i++) {
        // A backslash with nothing after it is kept as an ordinary character, which also keeps the
        // switch below from reading past the end.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // The increment consumes the letter along with its backslash. For a doubled backslash
        // followed by n this yields one backslash and then a plain n; without it the second
        // backslash would start a newline escape.
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // An unknown escape fails the test but not the loop: both of its characters are dropped
        // and the rest of the value is still decoded.
        default: ADD_FAILURE() << "unknown escape in " << value;
        }
    }
    return out;
}

/*
 * Splits an (unescaped) Exec value into the program's arguments as a
 * desktop environment does: quoted words with \" \` \$ \\ escapes, and
 * %% for a literal percent sign. A lone % (a field code) is a failure.
 */
std::vector<std::string> ExecArgv(const std::string &exec)
{
    // The input must have been through Unescape, because an Exec value carries two layers of
    // escaping. For the argument a$b the file holds "a\\$b"; Unescape turns that into "a\$b", and
    // the loop here takes off the quotes and the remaining backslash.
    std::vector<std::string> argv;
    std::size_t i = 0;
    while (i < exec.size()) {
        // Blanks between words are skipped one by one, so a run of them never yields an empty
        // argument. Only an explicit pair of quotes does.
        if (exec[i] == ' ') {
            i++;
            continue;
        }
        std::string word;
        // A quote counts only as the first character of a word. In an unquoted word, quotes and
        // backslashes are copied as they are, so a value that should have been quoted shows up as
        // a wrong argument.
        if (exec[i] == '"') {
            for (i++; i < exec.size() && exec[i] != '"'; i++) {
                // Whatever follows the backslash is taken literally, so an escaped quote does not
                // end the word.
                if (exec[i] == '\\') {
                    i++;
                }
                word += exec[i];
            }
            // The loop ends on the closing quote or at the end of the text; only the first leaves
            // the index inside the string.
            EXPECT_LT(i, exec.size()) << "open quote in " << exec;
            i++;
        } else {
            while (i < exec.size() && exec[i] != ' ') {
                word += exec[i++];
            }
        }
        // Percent signs are handled after the quotes are gone, so the rule is the same for quoted
        // and bare words: 100%% becomes 100%. For a percent sign at the very end, the next
        // character read is the string's terminating null, which also fails the check.
        std::string plain;
        for (std::size_t j = 0; j < word.size(); j++) {
            if (word[j] == '%') {
                EXPECT_EQ(word[j + 1], '%') << "field code in " << exec;
                j++;
            }
            plain += word[j];
        }
        // The word is added even when empty, which is how "" in the value becomes an empty
        // argument.
        argv.push_back(plain);
    }
    return argv;
}

/* A desktop entry read back: its keys in file order with raw values. */
struct DesktopEntry {
    // Kept beside the map because the map sorts its keys, while tests such as
    // ApplicationLinkFields check the order in which they were written.
    std::vector<std::string> keys;
    // Values exactly as in the file, still escaped. Tests use this to check the bytes written and
    // Get to check their meaning.
    std::map<std::string, std::string> raw;

    // Returns the unescaped value, or nullopt when the key is absent. A key with an empty value
    // gives an empty string instead, and the tests depend on the difference: a link without a
    // target has an empty URL, an application has no URL at all.
    std::optional<std::string> Get(const std::string &key) const
    {
        auto it = raw.find(key);
        if (it == raw.end()) {
            return std::nullopt;
        }
        return Unescape(it->second);
    }
};

// Parses a file that must consist of the group header followed by key=value lines only. The checks
// are EXPECT ones because a function that returns a value cannot use ASSERT, so an unreadable file
// gives reported failures and an empty entry.
DesktopEntry ReadEntry(const fs::path &path)
{
    DesktopEntry entry;
    std::ifstream in(path);
    std::string line;
    EXPECT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "[Desktop Entry]");
    while (std::getline(in, line)) {
        // The split is at the first equals sign, so later ones stay in the value.
        // Comment=x\nExec=/bin/evil gives the key Comment and the rest as its value.
        std::size_t eq = line.find('=');
        // This also catches blank lines, comments and a second group header such as [Other], none
        // of which the command is expected to write.
        if (eq == std::string::npos) {
            ADD_FAILURE() << "line without '=': " << line;
            continue;
        }
        std::string key = line.substr(0, eq);
        // Checked before the value is stored, or each key would count as its own repeat. After a
        // repeat the later value replaces the earlier one in the map, while the key list holds
        // both.
        EXPECT_EQ(entry.raw.count(key), 0u) << "repeated key " << key;
        entry.keys.push_back(key);
        entry.raw[key] = line.substr(eq + 1);
    }
    return entry;
}

// Gives each test a fresh interpreter with the two commands and a temporary directory that holds
// its home. The environment belongs to the whole process, so SetUp records and clears the
// variables the folder lookup depends on and TearDown puts them back. Tests may therefore set
// these variables freely, but a change of the current directory they must undo themselves.
class ShellCommandsTest : public ::testing::Test {
protected:
    // The variables SetUp clears and TearDown restores. A test that sets one not listed here would
    // leak it into the tests that follow.
    static constexpr const char *kVariables[] = {
        "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
        "XDG_STATE_HOME"};

    void SetUp() override
    {
        std::string pattern =
            (fs::temp_directory_path() / "stowcask-shell-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself, so the pattern has to be a
        // writable string and root_ can only be taken from it afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        home_ = root_ / "home";
        fs::create_directories(home_);
        for (const char *name : kVariables) {
            const char *value = std::getenv(name);
            // The value is copied before unsetenv, since the pointer from getenv need not stay
            // valid once the environment changes. nullopt marks a variable that was not set, as
            // opposed to one set to nothing.
            saved_.emplace_back(name, value ? std::optional<std::string>(value)
                                            : std::nullopt);
            unsetenv(name);
        }
        // Must come after the loop, which clears HOME along with the XDG variables.
        setenv("HOME", home_.c_str(), 1);

        interp_ = Tcl_CreateInterp();
        // The commands are registered directly, without loading a package. The qualified names
        // matter, because the "wrong # args" messages the tests expect contain them.
        Tcl_CreateObjCommand(interp_, "stowcask::getSpecialDir",
                             Et_SpecialDirCmd, nullptr, nullptr);
        Tcl_CreateObjCommand(interp_, "stowcask::shortcut", Et_ShortcutCmd,
                             nullptr, nullptr);
    }

    void TearDown() override
    {
        Tcl_DeleteInterp(interp_);
        // Variables that were unset before the test are removed again, not set to an empty string.
        for (const auto &[name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        // With an error code argument remove_all reports a problem instead of throwing, so a
        // failed cleanup does not turn into a test failure.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    /* Evaluates a script; the completion code and the result text. */
    std::pair<int, std::string> Eval(const std::string &script)
    {
        int code = tclengine::Eval(interp_, script.c_str());
        // The result string belongs to the interpreter and changes with the next evaluation;
        // building the pair copies it, so callers can keep it.
        return {code, Tcl_GetStringResult(interp_)};
    }

    /* Evaluates a command built from words, quoted as a proper list. */
    std::pair<int, std::string> Call(const std::vector<std::string> &words)
    {
        // Holds pointers into the caller's words, which outlive the merge. Each word ends at its
        // first null byte, so a null character has to be passed in Tcl's own two-byte form, C0 80.
        std::vector<const char *> argv;
        for (const std::string &word : words) {
            argv.push_back(word.c_str());
        }
        // Tcl_Merge quotes each word as a list element, so blanks, quotes, dollar signs and
        // backslashes reach the command unchanged. The string it returns is owned by the caller
        // and must be released with Tcl_Free.
        char *script = Tcl_Merge(static_cast<int>(argv.size()), argv.data());
        auto outcome = Eval(script);
        Tcl_Free(script);
        return outcome;
    }

    // Looks up one folder name and expects success. On an error the failure is reported and the
    // message is returned in place of a path, so the caller's comparison normally fails as well.
    std::string Folder(const std::string &name)
    {
        auto [code, result] = Call({"stowcask::getSpecialDir", name});
        EXPECT_EQ(code, TCL_OK) << name << ": " << result;
        return result;
    }

    /* Makes an executable file. */
    fs::path MakeExecutable(const fs::path &path)
    {
        fs::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // file before the permissions change. The execute permission set next is what makes the
        // shortcut command treat the file as a program.
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    /* The names in a directory. */
    static std::vector<std::string> Listing(const fs::path &dir)
    {
        std::vector<std::string> names;
        for (const auto &item : fs::directory_iterator(dir)) {
            names.push_back(item.path().filename().string());
        }
        // Directory iteration has no defined order, so the names are sorted to compare with fixed
        // lists. The order is by byte, which puts "Plain Link.desktop" before "home".
        // Subdirectories are named but not entered.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The parent of the files the tests create; TearDown removes it with all its contents.
    fs::path root_;
    fs::path home_;
    Tcl_Interp *interp_ = nullptr;
    // The environment before the test, one entry for each name in kVariables.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/*
 * getSpecialDir: words and lookup.
 */

TEST_F(ShellCommandsTest, SpecialDirWordsAndLookup)
{
    const std::string home = home_.string();
    // An exact name wins over a longer one it starts: DESKTOP is found although DESKTOPDIRECTORY
    // begins with it, while DESK fits both and is ambiguous. A prefix that fits one name is
    // enough, as with APP for APPDATA. The empty word is a prefix of every name and so ambiguous.
    // Case matters, and words after the folder name are ignored.
    const struct {
        const char *script;
        int code;
        std::string result;
    } cases[] = {
        {"stowcask::getSpecialDir", TCL_ERROR,
         "wrong # args: should be \"stowcask::getSpecialDir dirType\""},
        {"stowcask::getSpecialDir DESKTOP", TCL_OK, home + "/Desktop"},
        {"stowcask::getSpecialDir DESKTOPD", TCL_OK, home + "/Desktop"},
        {"stowcask::getSpecialDir DESKTOP extra words", TCL_OK,
         home + "/Desktop"},
        {"stowcask::getSpecialDir COMMON_STARTM", TCL_OK,
         "/usr/share/applications"},
        {"stowcask::getSpecialDir APP", TCL_OK, home + "/.config"},
        {"stowcask::getSpecialDir DESK", TCL_ERROR,
         LookupMessage("ambiguous", "DESK", kFolderNames)},
        {"stowcask::getSpecialDir {}", TCL_ERROR,
         LookupMessage("ambiguous", "", kFolderNames)},
        {"stowcask::getSpecialDir desktop", TCL_ERROR,
         LookupMessage("bad", "desktop", kFolderNames)},
        {"stowcask::getSpecialDir Personal", TCL_ERROR,
         LookupMessage("bad", "Personal", kFolderNames)},
        {"stowcask::getSpecialDir WINDOWS", TCL_ERROR,
         LookupMessage("bad", "WINDOWS", kFolderNames)},
    };
    for (const auto &c : cases) {
        auto [code, result] = Eval(c.script);
        EXPECT_EQ(code, c.code) << c.script;
        EXPECT_EQ(result, c.result) << c.script;
    }
}

TEST_F(ShellCommandsTest, FolderTableDefaults)
{
    const std::string h = home_.string();
    // The results with only HOME set. An empty path is a valid answer for a folder that has no
    // counterpart here: Folder still requires the call to succeed.
    const std::map<std::string, std::string> expected = {
        {"DESKTOP", h + "/Desktop"},
        {"INTERNET", ""},
        {"PROGRAMS", h + "/.local/share/applications"},
        {"CONTROLS", ""},
        {"PRINTERS", ""},
        {"PERSONAL", h + "/Documents"},
        {"FAVORITES", ""},
        {"STARTUP", h + "/.config/autostart"},
        {"RECENT", ""},
        {"SENDTO", ""},
        {"BITBUCKET", ""},
        {"STARTMENU", h + "/.local/share/applications"},
        {"DESKTOPDIRECTORY", h + "/Desktop"},
        {"DRIVES", ""},
        {"NETWORK", ""},
        {"NETHOOD", ""},
        {"FONTS", h + "/.local/share/fonts"},
        {"TEMPLATES", h + "/Templates"},
        {"COMMON_STARTMENU", "/usr/share/applications"},
        {"COMMON_PROGRAMS", "/usr/share/applications"},
        {"COMMON_STARTUP", "/etc/xdg/autostart"},
        {"COMMON_DESKTOPDIRECTORY", ""},
        {"APPDATA", h + "/.config"},
        {"PRINTHOOD", ""},
        {"ALTSTARTUP", h + "/.config/autostart"},
        {"COMMON_ALTSTARTUP", "/etc/xdg/autostart"},
        {"COMMON_FAVORITES", ""},
        {"INTERNET_CACHE", h + "/.cache"},
        {"COOKIES", ""},
        {"HISTORY", h + "/.local/state"},
    };
    // The loop runs over the name list and not the map, so a name added there without an expected
    // path stops the test at the ASSERT instead of going unchecked.
    for (const std::string &name : kFolderNames) {
        ASSERT_TRUE(expected.count(name)) << name;
        EXPECT_EQ(Folder(name), expected.at(name)) << name;
    }
}

TEST_F(ShellCommandsTest, FolderTableFromXdgVariablesAndUserDirs)
{
    const std::string r = root_.string();
    const std::string h = home_.string();
    // HOME and XDG_CONFIG_HOME get a trailing slash here, and the expected paths show that it must
    // not turn into a double slash.
    setenv("HOME", (h + "/").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (r + "/cfg/").c_str(), 1);
    setenv("XDG_DATA_HOME", (r + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (r + "/cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (r + "/state").c_str(), 1);
    fs::create_directories(root_ / "cfg");
    // The file is found through XDG_CONFIG_HOME. The last usable line for a name wins, so Bureau
    // replaces Old. The relative path and $HOMEX, which is not $HOME, are unusable and leave the
    // earlier values standing. Blanks around the name and the equals sign are accepted, an escaped
    // quote is decoded, and the slash after /srv/docs is dropped. XDG_DESKTOP_DIRECTORY_DIR must
    // not be mistaken for the desktop entry.
    std::ofstream(root_ / "cfg" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\n"
           "XDG_DESKTOP_DIR=\"$HOME/Old\"\n"
           "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
           "XDG_DESKTOP_DIRECTORY_DIR=\"$HOME/Wrong\"\n"
           "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
           "XDG_DOCUMENTS_DIR=\"relative/ignored\"\n"
           "  XDG_TEMPLATES_DIR = \"$HOME/Mod\\\"eles\"\n"
           "XDG_TEMPLATES_DIR=\"$HOMEX/t\"\n"
           "XDG_MUSIC_DIR=\"$HOME/Musique\"\n";

    const std::map<std::string, std::string> expected = {
        {"DESKTOP", h + "/Bureau"},
        {"DESKTOPDIRECTORY", h + "/Bureau"},
        {"PERSONAL", "/srv/docs"},
        {"TEMPLATES", h + "/Mod\"eles"},
        {"APPDATA", r + "/cfg"},
        {"STARTUP", r + "/cfg/autostart"},
        {"ALTSTARTUP", r + "/cfg/autostart"},
        {"PROGRAMS", r + "/data/applications"},
        {"STARTMENU", r + "/data/applications"},
        {"FONTS", r + "/data/fonts"},
        {"INTERNET_CACHE", r + "/cache"},
        {"HISTORY", r + "/state"},
        {"COMMON_STARTUP", "/etc/xdg/autostart"},
    };
    for (const auto &[name, path] : expected) {
        EXPECT_EQ(Folder(name), path) << name;
    }
}

TEST_F(ShellCommandsTest, RelativeXdgVariablesAreIgnored)
{
    // A relative value counts as if the variable were not set, so the default under the home
    // directory is expected.
    const std::string h = home_.string();
    const struct {
        const char *variable;
        const char *folder;
        std::string path;
    } cases[] = {
        {"XDG_CONFIG_HOME", "APPDATA", h + "/.config"},
        {"XDG_DATA_HOME", "FONTS", h + "/.local/share/fonts"},
        {"XDG_CACHE_HOME", "INTERNET_CACHE", h + "/.cache"},
        {"XDG_STATE_HOME", "HISTORY", h + "/.local/state"},
    };
    for (const auto &c : cases) {
        setenv(c.variable, "relative/dir", 1);
        EXPECT_EQ(Folder(c.folder), c.path) << c.variable;
        // Cleared again so that each case tests a single variable. The check above is an EXPECT,
        // so this line is reached even after a mismatch.
        unsetenv(c.variable);
    }
}

/*
 * shortcut: words, messages and refused values. None of these may leave
 * a file behind.
 */

TEST_F(ShellCommandsTest, ShortcutBadWords)
{
    const std::string link = (root_ / "bad.desktop").string();
    // One byte over the limit of 199. RelativeLinkPathAndLongestValues covers the longest values
    // that are accepted.
    const std::string longText(200, 'x');
    // Abbreviated options are reported by their full name, as -a is in the "-arguments" message.
    // -icon takes two words, a path and an integer, and lacking either gives the same message. A
    // word left over after an option's value is read as the next option, hence "bad option" for
    // "stray". The 190-byte file name exceeds the path limit in any temporary directory, since the
    // test directory's own name adds 21 bytes.
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"stowcask::shortcut"},
         "wrong # args: should be \"stowcask::shortcut linkPath ?options?\""},
        {{"stowcask::shortcut", link, "-objectPath"},
         "\"-objectPath\" option must be followed by a file path"},
        {{"stowcask::shortcut", link, "-description"},
         "\"-description\" option must be followed by a descriptive string"},
        {{"stowcask::shortcut", link, "-workingDirectory"},
         "\"-workingDirectory\" option must be followed by a directory path"},
        {{"stowcask::shortcut", link, "-icon"},
         "\"-icon\" option must be followed by a icon file path"},
        {{"stowcask::shortcut", link, "-icon", "/x/app.png"},
         "\"-icon\" option must be followed by a icon file path"},
        {{"stowcask::shortcut", link, "-arguments"},
         "\"-arguments\" option must be followed by an argument string"},
        {{"stowcask::shortcut", link, "-d", "text", "-a"},
         "\"-arguments\" option must be followed by an argument string"},
        {{"stowcask::shortcut", link, "-icon", "/x/app.png", "first"},
         "expected integer but got \"first\""},
        {{"stowcask::shortcut", link, "-icon", "/x/app.png", "1.5"},
         "expected integer but got \"1.5\""},
        {{"stowcask::shortcut", link, "-target", "x"},
         LookupMessage("bad", "-target", kOptionNames)},
        {{"stowcask::shortcut", link, "-", "x"},
         LookupMessage("ambiguous", "-", kOptionNames)},
        {{"stowcask::shortcut", link, "-Description", "x"},
         LookupMessage("bad", "-Description", kOptionNames)},
        {{"stowcask::shortcut", link, "-o", "/bin/sh", "stray"},
         LookupMessage("bad", "stray", kOptionNames)},
        {{"stowcask::shortcut", (root_ / std::string(190, 'n')).string()},
         "linkPath is too long: at most 199 bytes"},
        {{"stowcask::shortcut", link, "-objectPath", std::string(400, 'o')},
         "\"-objectPath\" value is too long: at most 399 bytes"},
        {{"stowcask::shortcut", link, "-description", longText},
         "\"-description\" value is too long: at most 199 bytes"},
        {{"stowcask::shortcut", link, "-workingDirectory", longText},
         "\"-workingDirectory\" value is too long: at most 199 bytes"},
        {{"stowcask::shortcut", link, "-icon", longText, "0"},
         "\"-icon\" value is too long: at most 199 bytes"},
        {{"stowcask::shortcut", link, "-arguments", longText},
         "\"-arguments\" value is too long: at most 199 bytes"},
        /* Counted in bytes: 100 two-byte characters do not fit. */
        {{"stowcask::shortcut", link, "-description",
          [] {
              std::string s;
              for (int i = 0; i < 100; i++)
                  s += "\xC3\xA9";
              return s;
          }()},
         "\"-description\" value is too long: at most 199 bytes"},
    };
    for (const auto &c : cases) {
        auto [code, result] = Call(c.words);
        EXPECT_EQ(code, TCL_ERROR) << c.message;
        EXPECT_EQ(result, c.message);
    }
    // The link path used in most cases could have been written to, so an untouched directory shows
    // that the words are checked before any file is created.
    EXPECT_EQ(Listing(root_), std::vector<std::string>{"home"});
}

TEST_F(ShellCommandsTest, ShortcutFailuresNameTheLinkAndTheReason)
{
    // A real program is needed for the unmatched quote case, because the arguments are ignored
    // when the target is not an executable.
    const fs::path tool = MakeExecutable(root_ / "bin" / "tool");
    std::ofstream(root_ / "plain.txt") << "text";
    // A directory with the name of the link, so that the command can neither create nor replace
    // the file there.
    fs::create_directories(root_ / "taken.desktop");
    const std::string missing = (root_ / "nowhere" / "x.desktop").string();
    const std::string underFile = (root_ / "plain.txt" / "x.desktop").string();
    const std::string taken = (root_ / "taken.desktop").string();
    const std::string link = (root_ / "out" / "x.desktop").string();
    fs::create_directories(root_ / "out");
    // The system errors are compared with Tcl_ErrnoMsg, so the expected text follows Tcl's wording
    // and is not spelled out here.
    const auto failure = [](const std::string &path, const std::string &why) {
        return "couldn't create shortcut \"" + path + "\": " + why;
    };
    // The first three cases fail in the file system: a missing parent, a parent that is a plain
    // file, and a directory in the link's place. The rest are refused for their content, although
    // the folder "out" exists and is writable. The bytes C0 80 are how Tcl stores a null
    // character, and DEL counts as a control character too.
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"stowcask::shortcut", missing},
         failure(missing, Tcl_ErrnoMsg(ENOENT))},
        {{"stowcask::shortcut", underFile},
         failure(underFile, Tcl_ErrnoMsg(ENOTDIR))},
        {{"stowcask::shortcut", taken}, failure(taken, Tcl_ErrnoMsg(EISDIR))},
        {{"stowcask::shortcut", (root_ / "out").string() + "/"},
         failure((root_ / "out").string() + "/",
                 "the link path names no file")},
        {{"stowcask::shortcut", link, "-o", tool.string(), "-arguments",
          "one \"two"},
         failure(link, "unmatched quote in the arguments")},
        {{"stowcask::shortcut", link, "-description", "bell\a"},
         failure(link, "the description holds a control character")},
        {{"stowcask::shortcut", link, "-workingDirectory",
          std::string("nul\xC0\x80", 5)},
         failure(link, "the working directory holds a control character")},
        {{"stowcask::shortcut", link, "-icon", "del\x7F", "0"},
         failure(link, "the icon path holds a control character")},
    };
    for (const auto &c : cases) {
        auto [code, result] = Call(c.words);
        EXPECT_EQ(code, TCL_ERROR) << c.message;
        EXPECT_EQ(result, c.message);
    }
    /* Nothing half-written: no temporary file stays behind anywhere. */
    EXPECT_EQ(Listing(root_),
              (std::vector<std::string>{"bin", "home", "out", "plain.txt",
                                        "taken.desktop"}));
    // Listing does not go into subdirectories, so the two places where a link or a temporary file
    // could have been left are checked on their own.
    EXPECT_TRUE(Listing(root_ / "out").empty());
    EXPECT_TRUE(Listing(root_ / "taken.desktop").empty());
}

/*
 * shortcut: desktop entries read back.
 */

TEST_F(ShellCommandsTest, LinkWithoutOptions)
{
    const fs::path link = root_ / "Plain Link.desktop";
    auto [code, result] = Call({"stowcask::shortcut", link.string()});
    ASSERT_EQ(code, TCL_OK) << result;
    EXPECT_EQ(result, "");

    DesktopEntry entry = ReadEntry(link);
    // The URL key is written even when no target is given; its value is then empty.
    EXPECT_EQ(entry.keys,
              (std::vector<std::string>{"Version", "Type", "Name", "URL"}));
    EXPECT_EQ(entry.Get("Type"), "Link");
    EXPECT_EQ(entry.Get("Name"), "Plain Link");
    EXPECT_EQ(entry.Get("URL"), "");

    struct stat info;
    ASSERT_EQ(stat(link.c_str(), &info), 0);
    // The link file itself must be executable by its owner, whatever its target is.
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_EQ(Listing(root_),
              (std::vector<std::string>{"Plain Link.desktop", "home"}));
}

// Sets every option once and checks each key and their order. The icon index 3 is accepted but
// appears in no field, and Path keeps its blank unquoted because the quoting rules belong to Exec
// alone. The Exec check relies on a temporary path without characters that need quoting.
TEST_F(ShellCommandsTest, ApplicationLinkFields)
{
    const fs::path tool = MakeExecutable(root_ / "bin" / "tool");
    const fs::path link = root_ / "Tool.desktop";
    auto [code, result] = Call(
        {"stowcask::shortcut", link.string(), "-objectPath", tool.string(),
         "-description", "Runs the tool", "-workingDirectory", "/srv/work dir",
         "-icon", "/usr/share/icons/tool.png", "3", "-arguments",
         "--verbose input.txt"});
    ASSERT_EQ(code, TCL_OK) << result;
    EXPECT_EQ(result, "");

    DesktopEntry entry = ReadEntry(link);
    EXPECT_EQ(entry.keys,
              (std::vector<std::string>{"Version", "Type", "Name", "Comment",
                                        "Exec", "Path", "Icon"}));
    EXPECT_EQ(entry.Get("Version"), "1.0");
    EXPECT_EQ(entry.Get("Type"), "Application");
    EXPECT_EQ(entry.Get("Name"), "Tool");
    EXPECT_EQ(entry.Get("Comment"), "Runs the tool");
    EXPECT_EQ(entry.Get("Exec"), tool.string() + " --verbose input.txt");
    EXPECT_EQ(entry.Get("Path"), "/srv/work dir");
    EXPECT_EQ(entry.Get("Icon"), "/usr/share/icons/tool.png");
}

TEST_F(ShellCommandsTest, ExecQuoting)
{
    const fs::path tool = MakeExecutable(root_ / "bin" / "tool");
    const std::string t = tool.string();
    // Blanks, tabs and newlines outside quotes separate words, and quoted parts join the text
    // around them, so pre"fix "post is one argument. A word with special characters is quoted and
    // escaped for Exec, then each backslash is doubled for the file. In C:\dir\x one backslash
    // becomes two and then four.
    const struct {
        std::string arguments;
        std::string rawExec; /* As written in the file after "Exec=". */
        std::vector<std::string> argv;
    } cases[] = {
        {"", t, {t}},
        {"  -v   file.txt ", t + " -v file.txt", {t, "-v", "file.txt"}},
        {"one\ttwo\nthree", t + " one two three", {t, "one", "two", "three"}},
        {"--name \"two words\"",
         t + " --name \"two words\"",
         {t, "--name", "two words"}},
        {"pre\"fix \"post", t + " \"prefix post\"", {t, "prefix post"}},
        {"100% %f", t + " 100%% %%f", {t, "100%", "%f"}},
        {"a$b", t + " \"a\\\\$b\"", {t, "a$b"}},
        {"\"say \\\"hi\\\"\"",
         t + " \"say \\\\\"hi\\\\\"\"",
         {t, "say \"hi\""}},
        {"it's", t + " \"it's\"", {t, "it's"}},
        {"C:\\dir\\x", t + " \"C:\\\\\\\\dir\\\\\\\\x\"", {t, "C:\\dir\\x"}},
        {"\"\"", t + " \"\"", {t, ""}},
        {"~/x ;rm", t + " \"~/x\" \";rm\"", {t, "~/x", ";rm"}},
        {"\"line\nbreak\"", t + " \"line\\nbreak\"", {t, "line\nbreak"}},
        {"-objectPath -icon",
         t + " -objectPath -icon",
         {t, "-objectPath", "-icon"}},
    };
    const fs::path link = root_ / "q.desktop";
    for (const auto &c : cases) {
        auto [code, result] = Call({"stowcask::shortcut", link.string(), "-o",
                                    t, "-arguments", c.arguments});
        ASSERT_EQ(code, TCL_OK) << result;
        DesktopEntry entry = ReadEntry(link);
        // Compares the exact text, while the next check parses it independently, so a wrong
        // expectation in one column shows against the other. If Exec is missing, the [] lookup
        // adds it as an empty value, so the dereference of Get below still has something to read;
        // keep this order.
        EXPECT_EQ(entry.raw["Exec"], c.rawExec) << c.arguments;
        EXPECT_EQ(ExecArgv(*entry.Get("Exec")), c.argv) << c.arguments;
    }
}

// The target is given relative to the current directory and holds both a blank and a percent sign,
// so the Exec value has to be absolute, quoted and have its percent sign doubled.
TEST_F(ShellCommandsTest, ExecutablePathIsQuotedAndMadeAbsolute)
{
    const fs::path tool = MakeExecutable(root_ / "my bin" / "100% tool");
    const fs::path link = root_ / "t.desktop";

    const fs::path before = fs::current_path();
    fs::current_path(root_);
    auto [code, result] = Call(
        {"stowcask::shortcut", "t.desktop", "-objectPath", "my bin/100% tool"});
    // The current directory is shared by the whole process. It is restored before the ASSERT,
    // which would otherwise leave the test early and the later tests in a directory that gets
    // removed.
    fs::current_path(before);
    ASSERT_EQ(code, TCL_OK) << result;

    DesktopEntry entry = ReadEntry(link);
    EXPECT_EQ(entry.Get("Type"), "Application");
    // Builds the expected value around the root: an opening quote in front, then the rest of the
    // path with %% and the closing quote.
    std::string quoted = root_.string();
    quoted.insert(0, 1, '"').append("/my bin/100%% tool\"");
    EXPECT_EQ(entry.raw["Exec"], quoted);
    EXPECT_EQ(ExecArgv(*entry.Get("Exec")),
              std::vector<std::string>{tool.string()});
}

TEST_F(ShellCommandsTest, TargetKinds)
{
    const fs::path tool = MakeExecutable(root_ / "bin" / "tool");
    std::ofstream(root_ / "notes file.txt") << "not a program";
    fs::create_directories(root_ / "a dir");
    const fs::path link = root_ / "k.desktop";
    const std::string r = root_.string();
    // Only an executable file gives an Application. A plain file, a directory, a path that does
    // not exist and an empty target all give a Link. In the URL the blank becomes %20 and #
    // becomes %23; nullopt means that no URL key may be written.
    const struct {
        std::string target;
        std::string type;
        std::optional<std::string> url;
    } cases[] = {
        {tool.string(), "Application", std::nullopt},
        {r + "/notes file.txt", "Link", "file://" + r + "/notes%20file.txt"},
        {r + "/a dir", "Link", "file://" + r + "/a%20dir"},
        {r + "/not there #1", "Link", "file://" + r + "/not%20there%20%231"},
        {"", "Link", ""},
    };
    for (const auto &c : cases) {
        // Arguments are passed in every case to show that a Link accepts them without an error and
        // writes no Exec key.
        auto [code, result] = Call({"stowcask::shortcut", link.string(),
                                    "-objectPath", c.target, "-arguments",
                                    "ignored for links"});
        ASSERT_EQ(code, TCL_OK) << result;
        DesktopEntry entry = ReadEntry(link);
        EXPECT_EQ(entry.Get("Type"), c.type) << c.target;
        EXPECT_EQ(entry.Get("URL"), c.url) << c.target;
        EXPECT_EQ(entry.raw.count("Exec"), c.url ? 0u : 1u) << c.target;
    }
}

// The word after an option is its value even when it looks like an option: in "-d -objectPath -w
// -d" the description is "-objectPath" and the working directory "-d". A repeated option replaces
// the earlier value. The icon index may be any integer, even a negative one.
TEST_F(ShellCommandsTest, OptionValuesTakenLiterallyAndLastWins)
{
    const fs::path link = root_ / "v.desktop";
    const struct {
        std::vector<std::string> options;
        std::map<std::string, std::string> fields;
    } cases[] = {
        {{"-description", "-icon"}, {{"Comment", "-icon"}}},
        {{"-d", "-objectPath", "-w", "-d"},
         {{"Comment", "-objectPath"}, {"Path", "-d"}}},
        {{"-description", "first", "-description", "second"},
         {{"Comment", "second"}}},
        {{"-i", "/a.png", "2", "-icon", "/b.png", "-7"}, {{"Icon", "/b.png"}}},
        {{"-icon", "-arguments", "0"}, {{"Icon", "-arguments"}}},
        {{"-w", "/x", "-workingDirectory", "/y"}, {{"Path", "/y"}}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words = {"stowcask::shortcut", link.string()};
        words.insert(words.end(), c.options.begin(), c.options.end());
        auto [code, result] = Call(words);
        ASSERT_EQ(code, TCL_OK) << result;
        DesktopEntry entry = ReadEntry(link);
        // Only the fields a case lists are compared; keys such as Name and URL are there as well
        // but are not of interest.
        for (const auto &[key, value] : c.fields) {
            EXPECT_EQ(entry.Get(key), value) << key;
        }
    }
}

TEST_F(ShellCommandsTest, ArgumentsGivenTwiceLastHolds)
{
    const fs::path tool = MakeExecutable(root_ / "bin" / "tool");
    const fs::path link = root_ / "a.desktop";
    auto [code, result] = Call({"stowcask::shortcut", link.string(), "-o",
                                tool.string(), "-arguments", "first",
                                "-arguments", "second"});
    ASSERT_EQ(code, TCL_OK) << result;
    // The second string replaces the first; the two are not joined into "first second".
    EXPECT_EQ(ReadEntry(link).Get("Exec"), tool.string() + " second");
}

TEST_F(ShellCommandsTest, ValuesCannotAddLinesOrKeys)
{
    const fs::path link = root_ / "e.desktop";
    // Each control character in a value must end up as an escape on the same line. Written as it
    // is, the newline in "/w\nType=Application" would add a second Type key. A blank is escaped
    // only at the start of a value, where a reader would skip it, and UTF-8 text passes through
    // unchanged.
    const struct {
        const char *option;
        const char *key;
        std::string value;
        std::string raw;
    } cases[] = {
        {"-description", "Comment", "x\nExec=/bin/evil\n[Other]",
         "x\\nExec=/bin/evil\\n[Other]"},
        {"-description", "Comment", "tab\there\r", "tab\\there\\r"},
        {"-description", "Comment", " leading space", "\\sleading space"},
        {"-description", "Comment", "back\\slash", "back\\\\slash"},
        {"-description", "Comment", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"-workingDirectory", "Path", "/w\nType=Application",
         "/w\\nType=Application"},
        {"-icon", "Icon", "/i.png\nExec=evil", "/i.png\\nExec=evil"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words = {"stowcask::shortcut", link.string(),
                                          c.option, c.value};
        // Without an index after the path, -icon would be refused before anything is written.
        if (std::string(c.option) == "-icon") {
            words.push_back("0");
        }
        auto [code, result] = Call(words);
        ASSERT_EQ(code, TCL_OK) << result;
        DesktopEntry entry = ReadEntry(link);
        // An extra key here would mean that part of a value had become a line of its own. The
        // order is left out of the comparison, and ReadEntry has already reported repeated keys.
        EXPECT_EQ(
            std::set<std::string>(entry.keys.begin(), entry.keys.end()),
            (std::set<std::string>{"Version", "Type", "Name", "URL", c.key}))
            << c.value;
        EXPECT_EQ(entry.raw[c.key], c.raw) << c.value;
        EXPECT_EQ(entry.Get(c.key), c.value);
        EXPECT_EQ(entry.Get("Type"), "Link");
    }
}

TEST_F(ShellCommandsTest, LinkNames)
{
    // One .desktop or .lnk suffix is removed to form the name, and .LNK shows that case is
    // ignored. Other endings stay, as in "Version 1.2". A file called just ".desktop" keeps its
    // full name, since removing the suffix would leave nothing.
    const struct {
        const char *file;
        const char *name;
    } cases[] = {
        {"Editor.desktop", "Editor"},   {"Editor.lnk", "Editor"},
        {"Editor.LNK", "Editor"},       {"Version 1.2", "Version 1.2"},
        {"My.App.desktop", "My.App"},   {".desktop", ".desktop"},
        {" spaced.desktop", " spaced"},
    };
    for (const auto &c : cases) {
        const fs::path link = root_ / c.file;
        auto [code, result] = Call({"stowcask::shortcut", link.string()});
        ASSERT_EQ(code, TCL_OK) << result;
        // Reading from the same path also shows that the file name is used as given: no suffix is
        // added to "Version 1.2".
        EXPECT_EQ(ReadEntry(link).Get("Name"), c.name) << c.file;
    }
}

TEST_F(ShellCommandsTest, ExistingLinkIsReplacedWhole)
{
    const fs::path link = root_ / "r.desktop";
    // The old file is longer than the new one, so writing over it without cutting it off would
    // leave part of the old comment behind, which ReadEntry or the checks below could notice.
    std::ofstream(link) << "[Desktop Entry]\nName=Old\nComment=old comment "
                           "that is much longer than the new one\n";
    auto [code, result] = Call(
        {"stowcask::shortcut", link.string(), "-description", "new"});
    ASSERT_EQ(code, TCL_OK) << result;
    DesktopEntry entry = ReadEntry(link);
    EXPECT_EQ(entry.Get("Name"), "r");
    EXPECT_EQ(entry.Get("Comment"), "new");
    // Neither a backup nor a temporary file may remain beside the link.
    EXPECT_EQ(Listing(root_), (std::vector<std::string>{"home", "r.desktop"}));
}

TEST_F(ShellCommandsTest, RelativeLinkPathAndLongestValues)
{
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    // Both values are exactly at their limits, 199 and 399 bytes. The target's name is longer than
    // common file systems allow, so no such file can exist, and the result must still be a Link
    // and not an error.
    auto [code, result] = Call({"stowcask::shortcut", "rel.desktop",
                                "-description", std::string(199, 'd'),
                                "-objectPath", std::string(399, 'o')});
    fs::current_path(before);
    ASSERT_EQ(code, TCL_OK) << result;
    DesktopEntry entry = ReadEntry(root_ / "rel.desktop");
    EXPECT_EQ(entry.Get("Comment"), std::string(199, 'd'));
    // The relative target is made absolute from the directory that was current during the call,
    // not the one restored afterwards.
    EXPECT_EQ(entry.Get("URL"),
              "file://" + root_.string() + "/" + std::string(399, 'o'));
}

} // namespace
