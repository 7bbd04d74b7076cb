/*
 * shell_unix.cpp --
 *
 *	The freedesktop back end of the shell commands. Special folders are
 *	answered with their XDG equivalents (the user directories of
 *	user-dirs.dirs and the XDG base directories); a link is written as a
 *	desktop entry file: Type=Application for an executable target,
 *	Type=Link with a file: URL for any other.
 *
 *	Paths are converted between the interpreter's UTF-8 and the system
 *	encoding where they meet the file system; the desktop entry itself
 *	is written in UTF-8, as desktop entries are.
 */

#include "commands/shell_backend.h"
#include "commands/desktop_entry.h"
#include "common/replace.h"
#include "common/tclhelp.h"
#include "common/text.h"

#include <tcl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {


/*
 *----------------------------------------------------------------------
 *
 * TrimTrailingSlashes --
 *
 *	Removes the slashes at the end of a path, keeping a lone "/".
 *
 *----------------------------------------------------------------------
 */
std::string TrimTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

/*
 *----------------------------------------------------------------------
 *
 * HomeDir --
 *
 *	The user's home directory: $HOME when set and not empty, else the
 *	password database's entry for the user.
 *
 * Results:
 *	The directory (system encoding, no trailing slash), or empty when
 *	neither source knows it.
 *
 *----------------------------------------------------------------------
 */
std::string HomeDir()
{
    const char *home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const struct passwd *pw = getpwuid(getuid());
        home = (pw != nullptr) ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || *home == '\0') {
        return {};
    }
    return TrimTrailingSlashes(home);
}

/*
 *----------------------------------------------------------------------
 *
 * UnderHome --
 *
 *	A path below the home directory.
 *
 * Results:
 *	home/relative, or empty when the home directory is unknown.
 *
 *----------------------------------------------------------------------
 */
std::string UnderHome(std::string_view relative)
{
    std::string home = HomeDir();
    if (home.empty()) {
        return {};
    }
    if (home != "/") {
        home += '/';
    }
    return home.append(relative);
}

/*
 *----------------------------------------------------------------------
 *
 * BaseDir --
 *
 *	One XDG base directory: the variable's value when it is set to an
 *	absolute path (relative values are invalid and ignored), else its
 *	default below the home directory.
 *
 * Results:
 *	The directory, or empty when it cannot be determined.
 *
 *----------------------------------------------------------------------
 */
std::string BaseDir(const char *variable, std::string_view homeDefault)
{
    const char *value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return TrimTrailingSlashes(value);
    }
    return UnderHome(homeDefault);
}

std::string ConfigHome() { return BaseDir("XDG_CONFIG_HOME", ".config"); }
std::string DataHome() { return BaseDir("XDG_DATA_HOME", ".local/share"); }
std::string CacheHome() { return BaseDir("XDG_CACHE_HOME", ".cache"); }
std::string StateHome() { return BaseDir("XDG_STATE_HOME", ".local/state"); }

std::string Below(std::string base, std::string_view relative)
{
    return base.empty() ? base : base.append("/").append(relative);
}

/*
 *----------------------------------------------------------------------
 *
 * ReadWholeFile --
 *
 *	The contents of a small configuration file.
 *
 * Results:
 *	The bytes of the file, or empty when it cannot be opened or read
 *	(a missing configuration file means the defaults).
 *
 *----------------------------------------------------------------------
 */
std::string ReadWholeFile(const std::string &path)
{
    std::string text;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return text;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
    }
    if (std::ferror(file)) {
        text.clear();
    }
    std::fclose(file);
    return text;
}

/*
 *----------------------------------------------------------------------
 *
 * UserDir --
 *
 *	One XDG user directory, as user-dirs.dirs in the configuration
 *	directory sets it with a line
 *
 *	    XDG_<key>_DIR="$HOME/relative"   or   XDG_<key>_DIR="/absolute"
 *
 *	Inside the quotes a backslash takes the next character literally;
 *	lines of any other form are ignored, and the last matching line
 *	holds, as when the shell reads the file.
 *
 * Results:
 *	The directory, or home/fallback when the file does not set it.
 *
 *----------------------------------------------------------------------
 */
std::string UserDir(std::string_view key, std::string_view fallback)
{
    std::string found;
    std::string config = ConfigHome();
    std::string text = config.empty()
                           ? std::string()
                           : ReadWholeFile(config + "/user-dirs.dirs");
    std::string prefix = std::string("XDG_").append(key).append("_DIR");
    for (std::string_view lines = text; !lines.empty();) {
        std::string_view rest = texthelp::TakeUntil(lines, '\n');
        auto skipBlanks = [&rest] {
            while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) {
                rest.remove_prefix(1);
            }
        };
        skipBlanks();
        if (!rest.starts_with(prefix)) {
            continue;
        }
        rest.remove_prefix(prefix.size());
        skipBlanks();
        if (!rest.starts_with('=')) {
            continue;
        }
        rest.remove_prefix(1);
        skipBlanks();
        if (!rest.starts_with('"')) {
            continue;
        }
        rest.remove_prefix(1);

        std::string value;
        if (rest.starts_with("$HOME")
            && (rest.size() == 5 || rest[5] == '/' || rest[5] == '"')) {
            value = HomeDir();
            rest.remove_prefix(5);
        } else if (!rest.starts_with('/')) {
            continue;
        }
        bool closed = false;
        while (!rest.empty()) {
            char c = rest[0];
            rest.remove_prefix(1);
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\' && !rest.empty()) {
                c = rest[0];
                rest.remove_prefix(1);
            }
            value += c;
        }
        if (closed && !value.empty()) {
            found = TrimTrailingSlashes(value);
        }
    }
    return found.empty() ? UnderHome(fallback) : found;
}

/*
 *----------------------------------------------------------------------
 *
 * NativeFolderPath --
 *
 *	The freedesktop place of one special folder.
 *
 * Results:
 *	The path in the system encoding, or empty for folders with no
 *	file-system place here.
 *
 *----------------------------------------------------------------------
 */
std::string NativeFolderPath(int csidl)
{
    switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return UserDir("DESKTOP", "Desktop");
    case CSIDL_PERSONAL: return UserDir("DOCUMENTS", "Documents");
    case CSIDL_TEMPLATES: return UserDir("TEMPLATES", "Templates");
    case CSIDL_PROGRAMS:
    case CSIDL_STARTMENU: return Below(DataHome(), "applications");
    case CSIDL_FONTS: return Below(DataHome(), "fonts");
    case CSIDL_STARTUP:
    case CSIDL_ALTSTARTUP: return Below(ConfigHome(), "autostart");
    case CSIDL_APPDATA: return ConfigHome();
    case CSIDL_INTERNET_CACHE: return CacheHome();
    case CSIDL_HISTORY: return StateHome();
    case CSIDL_COMMON_STARTMENU:
    case CSIDL_COMMON_PROGRAMS: return "/usr/share/applications";
    case CSIDL_COMMON_STARTUP:
    case CSIDL_COMMON_ALTSTARTUP: return "/etc/xdg/autostart";
    default:
        /*
         * Virtual folders (INTERNET, CONTROLS, PRINTERS, BITBUCKET,
         * DRIVES, NETWORK) and folders with no freedesktop counterpart
         * (FAVORITES, RECENT, SENDTO, NETHOOD, PRINTHOOD, COOKIES,
         * COMMON_DESKTOPDIRECTORY, COMMON_FAVORITES).
         */
        return {};
    }
}

/*
 * Desktop entries: value escapes, Exec quoting, URLs.
 */

/*
 *----------------------------------------------------------------------
 *
 * CheckText --
 *
 *	Checks that a value can be carried by a desktop entry: it holds no
 *	control character other than tab, newline and carriage return
 *	(which have escapes), counting the interpreter's two-byte form of
 *	the NUL character.
 *
 * Results:
 *	True when the value is acceptable; otherwise false with *reasonPtr
 *	naming the value.
 *
 *----------------------------------------------------------------------
 */
bool CheckText(std::string_view value, const char *what, std::string *reasonPtr)
{
    for (std::size_t i = 0; i < value.size(); i++) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                       || c == 0x7F
                       || (c == 0xC0 && i + 1 < value.size()
                           && static_cast<unsigned char>(value[i + 1]) == 0x80);
        if (control) {
            *reasonPtr = std::string(what) + " holds a control character";
            return false;
        }
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * EscapeValue --
 *
 *	Writes a value in the escaped form of desktop entry strings, so
 *	that it stays one value on one line: backslash, newline, tab and
 *	carriage return become \\, \n, \t and \r, and a leading space
 *	becomes \s (readers drop blanks after '=').
 *
 * Results:
 *	The escaped text.
 *
 *----------------------------------------------------------------------
 */
std::string EscapeValue(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); i++) {
        char c = value[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case ' ': out += (i == 0) ? "\\s" : " "; break;
        default: out += c; break;
        }
    }
    return out;
}

/*
 *----------------------------------------------------------------------
 *
 * QuoteExecWord --
 *
 *	Writes one word of an Exec command line. A word that is empty or
 *	holds a reserved character is put in double quotes, with ", `, $
 *	and \ escaped by a backslash; every % is doubled so that no field
 *	code is formed.
 *
 * Results:
 *	The word as it goes into the Exec line (before EscapeValue).
 *
 *----------------------------------------------------------------------
 */
std::string QuoteExecWord(std::string_view word)
{
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = word.empty()
                 || word.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    if (quote) {
        out += '"';
    }
    for (char c : word) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            out += '\\';
        }
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    if (quote) {
        out += '"';
    }
    return out;
}

/*
 *----------------------------------------------------------------------
 *
 * SplitArguments --
 *
 *	Splits the arguments text into words, read as the rest of a
 *	command line: words are separated by blanks (space, tab, newline,
 *	carriage return); double quotes group text with blanks into one
 *	word, and inside them a backslash before ", `, $ or \ stands for
 *	that character (any other backslash is literal). Text outside
 *	quotes, single quotes included, is literal.
 *
 * Results:
 *	True with the words in *wordsPtr, or false with *reasonPtr set when
 *	a double quote is left open.
 *
 *----------------------------------------------------------------------
 */
bool SplitArguments(std::string_view text, std::vector<std::string> *wordsPtr,
                    std::string *reasonPtr)
{
    auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && isBlank(text[i])) {
            i++;
        }
        if (i == text.size()) {
            return true;
        }
        std::string word;
        while (i < text.size() && !isBlank(text[i])) {
            if (text[i] != '"') {
                word += text[i++];
                continue;
            }
            i++;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size()
                    && std::string_view("\"`$\\").find(text[i + 1])
                           != std::string_view::npos) {
                    i++;
                }
                word += text[i++];
            }
            if (i == text.size()) {
                *reasonPtr = "unmatched quote in the arguments";
                return false;
            }
            i++;
        }
        wordsPtr->push_back(std::move(word));
    }
}

/*
 *----------------------------------------------------------------------
 *
 * FileUrl --
 *
 *	The file: URL of an absolute path given in the system encoding:
 *	every byte other than letters, digits, "-._~" and "/" is
 *	percent-encoded.
 *
 *----------------------------------------------------------------------
 */
std::string FileUrl(std::string_view nativePath)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (char ch : nativePath) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                     || (c >= '0' && c <= '9') || c == '-' || c == '.'
                     || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += ch;
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0x0F];
        }
    }
    return url;
}

/*
 *----------------------------------------------------------------------
 *
 * AbsoluteUtfPath --
 *
 *	Makes a path (UTF-8) absolute against the current directory.
 *
 *----------------------------------------------------------------------
 */
std::string AbsoluteUtfPath(std::string_view path)
{
    if (path.starts_with('/')) {
        return std::string(path);
    }
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::string(path);
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string cwd = tclhelp::FromSystem(buffer.data());
    if (cwd != "/") {
        cwd += '/';
    }
    return cwd.append(path);
}

/*
 *----------------------------------------------------------------------
 *
 * LinkName --
 *
 *	The Name of a desktop entry: the link file's base name without a
 *	".desktop" or ".lnk" ending (in any case).
 *
 *----------------------------------------------------------------------
 */
std::string LinkName(std::string_view baseName)
{
    for (std::string_view ending : {".desktop", ".lnk"}) {
        if (baseName.size() > ending.size()
            && strcasecmp(baseName.data() + baseName.size() - ending.size(),
                          ending.data())
                   == 0) {
            return std::string(
                baseName.substr(0, baseName.size() - ending.size()));
        }
    }
    return std::string(baseName);
}

/*
 *----------------------------------------------------------------------
 *
 * BuildDesktopEntry --
 *
 *	Composes the desktop entry text for a link request.
 *
 * Results:
 *	True with the text in *entryPtr, or false with *reasonPtr set when a
 *	value cannot be carried.
 *
 *----------------------------------------------------------------------
 */
bool BuildDesktopEntry(const LinkRequest &request, std::string_view baseName,
                       std::string *entryPtr, std::string *reasonPtr)
{
    const struct {
        const char *text;
        const char *what;
    } values[] = {
        {request.linkPath, "the link path"},
        {request.objectPath, "the object path"},
        {request.description, "the description"},
        {request.workingDirectory, "the working directory"},
        {request.iconPath, "the icon path"},
        {request.arguments, "the arguments"},
    };
    for (const auto &value : values) {
        if (!CheckText(value.text, value.what, reasonPtr)) {
            return false;
        }
    }

    std::string_view objectPath = request.objectPath;
    std::string target = objectPath.empty() ? std::string()
                                            : AbsoluteUtfPath(objectPath);
    std::string nativeTarget = tclhelp::ToSystem(target);
    struct stat info;
    bool executable = !target.empty() && stat(nativeTarget.c_str(), &info) == 0
                      && S_ISREG(info.st_mode)
                      && access(nativeTarget.c_str(), X_OK) == 0;

    std::string &entry = *entryPtr;
    entry = "[Desktop Entry]\nVersion=1.0\n";
    entry += executable ? "Type=Application\n" : "Type=Link\n";
    entry += "Name=" + EscapeValue(LinkName(baseName)) + "\n";
    if (request.description[0] != '\0') {
        entry += "Comment=" + EscapeValue(request.description) + "\n";
    }
    if (executable) {
        std::vector<std::string> words;
        if (!SplitArguments(request.arguments, &words, reasonPtr)) {
            return false;
        }
        std::string exec = QuoteExecWord(target);
        for (const std::string &word : words) {
            exec += ' ';
            exec += QuoteExecWord(word);
        }
        entry += "Exec=" + EscapeValue(exec) + "\n";
    } else {
        entry += "URL=";
        if (!target.empty()) {
            entry += FileUrl(nativeTarget);
        }
        entry += "\n";
    }
    if (request.workingDirectory[0] != '\0') {
        entry += "Path=" + EscapeValue(request.workingDirectory) + "\n";
    }
    if (request.iconPath[0] != '\0') {
        entry += "Icon=" + EscapeValue(request.iconPath) + "\n";
    }
    return true;
}

/*
 * TempFile --
 *
 *	A temporary file that is removed, unless committed, when it goes
 *	out of scope.
 */
class TempFile {
public:
    explicit TempFile(std::string directory)
        : path_(std::move(directory) + "/.stowcask-link-XXXXXX"),
          fd_(mkstemp(path_.data()))
    {}
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        int saved = errno;
        if (fd_ >= 0) {
            close(fd_);
        }
        if (created_ && !committed_) {
            unlink(path_.c_str());
        }
        errno = saved;
    }

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string &path() const { return path_; }

    /* Closes the file, reporting a failure of the close itself. */
    bool Close()
    {
        int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }
    void Commit() { committed_ = true; }

private:
    std::string path_;
    int fd_;
    bool created_ = fd_ >= 0;
    bool committed_ = false;
};

/*
 *----------------------------------------------------------------------
 *
 * WriteAll --
 *
 *	Writes all of a text to a file descriptor.
 *
 * Results:
 *	True on success; false with errno set otherwise.
 *
 *----------------------------------------------------------------------
 */
bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * LauncherMode --
 *
 *	The mode of a written launcher: what a new executable gets under
 *	the process's umask, and at least read, write and execute for the
 *	owner.
 *
 *----------------------------------------------------------------------
 */
mode_t LauncherMode()
{
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>((0777 & ~mask) | S_IRWXU);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_SpecialDirPath --
 *
 *	See shell_backend.h. Answers with the freedesktop place of the
 *	folder.
 *
 *----------------------------------------------------------------------
 */
std::string Et_SpecialDirPath(int csidl)
{
    return tclhelp::FromSystem(NativeFolderPath(csidl));
}

/*
 *----------------------------------------------------------------------
 *
 * Et_MakeShellLink --
 *
 *	See shell_backend.h. Writes the link as a desktop entry: the text is
 *	written whole to a temporary file in the link's directory, made
 *	executable and renamed over the link path.
 *
 *----------------------------------------------------------------------
 */
bool Et_MakeShellLink(const LinkRequest &request, std::string *reasonPtr)
{
    std::string_view linkPath = request.linkPath;
    std::size_t slash = linkPath.rfind('/');
    std::string_view baseName = (slash == std::string_view::npos)
                                    ? linkPath
                                    : linkPath.substr(slash + 1);
    if (baseName.empty()) {
        *reasonPtr = "the link path names no file";
        return false;
    }

    std::string entry;
    if (!BuildDesktopEntry(request, baseName, &entry, reasonPtr)) {
        return false;
    }

    std::string nativeLink = tclhelp::ToSystem(linkPath);
    std::string directory;
    if (slash == std::string_view::npos) {
        directory = ".";
    } else if (slash == 0) {
        directory =
            ""; /* The root: the temporary name becomes "/.stowcask-...". */
    } else {
        directory = tclhelp::ToSystem(linkPath.substr(0, slash));
    }

    TempFile temp(directory);
    if (!temp.ok() || !WriteAll(temp.fd(), entry)
        || fchmod(temp.fd(), LauncherMode()) != 0 || fsync(temp.fd()) != 0
        || !temp.Close()
        || Et_ReplaceFile(temp.path().c_str(), nativeLink.c_str()).outcome
               != Et_ReplaceOutcome::Done) {
        *reasonPtr = Tcl_ErrnoMsg(errno);
        return false;
    }
    temp.Commit();
    return true;
}

/*
 * The text rules above under the names of desktop_entry.h, for the fuzz
 * targets.
 */
bool Et_DesktopCheckText(std::string_view value, const char *what,
                         std::string *reasonPtr)
{
    return CheckText(value, what, reasonPtr);
}

std::string Et_DesktopEscapeValue(std::string_view value)
{
    return EscapeValue(value);
}

std::string Et_DesktopQuoteExecWord(std::string_view word)
{
    return QuoteExecWord(word);
}

bool Et_DesktopSplitArguments(std::string_view text,
                              std::vector<std::string> *wordsPtr,
                              std::string *reasonPtr)
{
    return SplitArguments(text, wordsPtr, reasonPtr);
}

std::string Et_DesktopFileUrl(std::string_view nativePath)
{
    return FileUrl(nativePath);
}
