/*
 * process.cpp --
 *
 *	What the roles need of the process around the interpreter: the
 *	command line exactly as the process got it, the running executable's
 *	own file, the shell's script encoding, whether a standard channel is
 *	a terminal, and the end of the process when start-up fails.
 */

#include "process/process.h"

#include "common/tclhelp.h"
#include "format/format.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#include <windows.h>

/* Tcl's own setter of "info nameofexecutable" (Tcl_FindExecutable asks
 * the system itself on Windows, into a buffer of MAX_PATH units). */
extern "C" void TclSetObjNameOfExecutable(Tcl_Obj *name, Tcl_Encoding encoding);
#else
#include <fcntl.h>
#include <unistd.h>
#endif
#ifndef S_IFLNK
/* The mode Tcl's stat gives a symbolic link on Windows. */
#define S_IFLNK 0xA000
#endif
#ifdef __linux__
#include <sys/auxv.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <link.h>
#endif

namespace {

/*
 * The process's arguments after the program name, as the process entry
 * got them: on Windows the UTF-16 text of the command line, elsewhere the
 * bytes in the system encoding. Both are turned into interpreter text
 * only when asked for, once Tcl and its encodings are set up.
 */
#ifdef _WIN32
std::vector<std::wstring> commandLine;
#else
std::vector<std::string> commandLine;
#endif

#ifndef _WIN32
/* Argument 0, as the process got it. */
std::string programName;
#endif

/*
 * The running executable's own file: its path as the system knows it
 * (the bytes of a Linux path, which Tcl's text may not hold: a directory
 * name that is not valid UTF-8), empty when Tcl's own answer stands;
 * and whether the file could not be found at all.
 */
std::string ownNative;
bool ownUnknown = false;

/* Whether bytes are valid UTF-8: no overlong forms, no surrogates. */
bool IsUtf8(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        size_t extra = c < 0x80             ? 0
                       : (c & 0xE0) == 0xC0 ? 1
                       : (c & 0xF0) == 0xE0 ? 2
                       : (c & 0xF8) == 0xF0 ? 3
                                            : 4;
        if (extra == 4 || i + extra >= n + (extra == 0)) {
            return false;
        }
        uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; k++) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (p[i + k] & 0x3F);
        }
        constexpr uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[extra] || code > 0x10FFFF
            || (code >= 0xD800 && code < 0xE000)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_SetCommandLine --
 *
 *	Keeps the process's arguments (those after the program name) for
 *	_stowcask_cmdline. Called by the process entry before Tcl_Main.
 *
 *----------------------------------------------------------------------
 */

#ifdef _WIN32
void Et_SetCommandLine(int argc, wchar_t **argv)
#else
void Et_SetCommandLine(int argc, char **argv)
#endif
{
    commandLine.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
#ifndef _WIN32
    programName = argc > 0 && argv[0] != nullptr ? argv[0] : "";
#endif
}

#ifdef __linux__
namespace {

/* The target of a symbolic link, or an empty string. */
std::string ReadLink(const char *link)
{
    std::string path(PATH_MAX, '\0');
    ssize_t n = readlink(link, path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) {
        return std::string();
    }
    path.resize(static_cast<size_t>(n));
    return path;
}

/* dl_iterate_phdr reports the program itself first: its first segment. */
int FirstSegment(dl_phdr_info *info, size_t, void *data)
{
    for (int i = 0; i < info->dlpi_phnum; i++) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            *static_cast<uintptr_t *>(data) = info->dlpi_addr
                                              + info->dlpi_phdr[i].p_vaddr;
            break;
        }
    }
    return 1;
}

/*
 * Whether path names the file the program's image was mapped from: the
 * same device and inode as the mapping of its first segment, from
 * /proc/self/maps.
 */
bool IsProgramFile(const std::string &path)
{
    struct stat st {};
    uintptr_t first = 0;
    dl_iterate_phdr(FirstSegment, &first);
    if (path.empty() || first == 0 || stat(path.c_str(), &st) != 0
        || !S_ISREG(st.st_mode)) {
        return false;
    }
    FILE *maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        return false;
    }
    bool same = false;
    char line[PATH_MAX + 128];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        /* "start-end perms offset major:minor inode path" */
        char *p = line;
        unsigned long start = std::strtoul(p, &p, 16);
        if (*p++ != '-') {
            continue;
        }
        unsigned long end = std::strtoul(p, &p, 16);
        for (int field = 0; field < 2; field++) {
            while (*p == ' ') {
                p++;
            }
            while (*p != '\0' && *p != ' ') {
                p++;
            }
        }
        unsigned long major = std::strtoul(p, &p, 16);
        if (*p++ != ':') {
            continue;
        }
        unsigned long minor = std::strtoul(p, &p, 16);
        unsigned long inode = std::strtoul(p, &p, 10);
        if (first >= start && first < end) {
            same = inode == st.st_ino && major == major(st.st_dev)
                   && minor == minor(st.st_dev);
            break;
        }
    }
    std::fclose(maps);
    return same;
}

} // namespace
#endif

/*
 *----------------------------------------------------------------------
 *
 * Et_FindOwnExecutable --
 *
 *	Makes "info nameofexecutable" name the file the process runs, not
 *	what its argument 0 happens to say (a name given by "exec -a", a
 *	supervisor, a PATH that differs): on Linux the kernel's own link,
 *	/proc/self/exe, fully resolved; when the program was started through
 *	the dynamic loader, whose file that link names, the name the loader
 *	opened or argument 0, once it leads to the program's mapped image
 *	(no such name: Et_OwnFileUnknown). Elsewhere, and when that link
 *	cannot be read or names a file that is gone, Tcl's own answer
 *	stays. The path is kept as the system gave it, for Et_OpenOwnFile. On
 *	Windows the module's path, asked for with a buffer that grows until
 *	the whole path fits: Tcl's own lookup cuts it at MAX_PATH (260)
 *	units, and a program in a deeper directory would not find itself.
 *
 *----------------------------------------------------------------------
 */

void Et_FindOwnExecutable()
{
#ifdef _WIN32
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(),
                                     static_cast<DWORD>(path.size()));
        if (n == 0) {
            return;
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) {
            return;
        }
        path.resize(path.size() * 2);
    }
    std::string utf = tclhelp::FromWide(path);
    for (char &c : utf) {
        if (c == '\\') {
            c = '/';
        }
    }
    TclSetObjNameOfExecutable(
        Tcl_NewStringObj(utf.data(), static_cast<int>(utf.size())), nullptr);
#elif defined(__linux__)
    std::string path = ReadLink("/proc/self/exe");
    if (getauxval(AT_BASE) == 0) {
        /*
         * No interpreter was loaded for the program: it was started
         * through the dynamic loader ("ld.so PROGRAM"), and the link
         * names the loader, or it is linked statically. The program's
         * file is the one of those names whose device and inode are
         * those of the program's mapped image: the link, the name the
         * loader opened (which it leaves in AT_EXECFN) or argument 0.
         */
        auto *execFn = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
        for (const std::string &name :
             {path, std::string(execFn ? execFn : ""), programName}) {
            if (!IsProgramFile(name)) {
                continue;
            }
            char *real = realpath(name.c_str(), nullptr);
            if (real != nullptr) {
                ownNative = real;
                std::free(real);
                Tcl_FindExecutable(ownNative.c_str());
                return;
            }
        }
        ownUnknown = true;
        return;
    }
    if (path.empty() || access(path.c_str(), F_OK) != 0) {
        return;
    }
    ownNative = path;
    Tcl_FindExecutable(path.c_str());
#endif
}

/*
 *----------------------------------------------------------------------
 *
 * Et_OwnExecutablePath --
 *
 *	The running executable's path as "info nameofexecutable" gives it;
 *	for a symbolic link, the link's target (followed once, a relative
 *	target taken from the link's directory). A name that Tcl cannot give
 *	back to the system, in a directory whose name is not valid UTF-8, is
 *	taken as it is: the native steps of start-up read the file by the
 *	name the system gave (Et_OpenOwnFile).
 *
 * Results:
 *	A new value.
 *
 *----------------------------------------------------------------------
 */

Tcl_Obj *Et_OwnExecutablePath()
{
    const char *self = Tcl_GetNameOfExecutable();
    tclhelp::ObjRef path(Tcl_NewStringObj(self ? self : "", -1));
    tclhelp::TclPtr<Tcl_StatBuf> st(Tcl_AllocStatBuf());
    bool link = Tcl_FSLstat(path.get(), st.get()) == 0
                && (Tcl_GetModeFromStat(st.get()) & S_IFMT) == S_IFLNK;
    Tcl_Obj *target = link ? Tcl_FSLink(path.get(), nullptr, 0) : nullptr;
    if (target == nullptr) {
        return Tcl_DuplicateObj(path.get());
    }
    /* Tcl_FSLink gives its reading of the link with a reference held. */
    tclhelp::ObjRef held(target);
    Tcl_DecrRefCount(target);
    int count = 0;
    tclhelp::ObjRef parts(Tcl_FSSplitPath(path.get(), &count));
    tclhelp::ObjRef dir(Tcl_FSJoinPath(parts.get(), count - 1));
    return Tcl_FSJoinToPath(dir.get(), 1, &target);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_OwnFileUnknown --
 *
 *	Whether start-up could not tell which file the process runs (started
 *	through the dynamic loader, with no name that leads to the program's
 *	file). "info nameofexecutable" is then only Tcl's guess.
 *
 *----------------------------------------------------------------------
 */

bool Et_OwnFileUnknown() { return ownUnknown; }

/*
 *----------------------------------------------------------------------
 *
 * Et_OpenOwnFile --
 *
 *	Opens a file for reading, as a channel not registered anywhere.
 *	When path names the running executable as "info nameofexecutable"
 *	does, the file is opened by the path the system gave (on Linux its
 *	bytes, which Tcl's text of a name that is not valid UTF-8 would not
 *	give back); any other path is opened as Tcl opens it.
 *
 * Results:
 *	The channel, or nullptr with the message ("couldn't open ...") in
 *	the interpreter and the error in errno.
 *
 *----------------------------------------------------------------------
 */

Tcl_Channel Et_OpenOwnFile(Tcl_Interp *interp, Tcl_Obj *path)
{
#ifndef _WIN32
    const char *self = Tcl_GetNameOfExecutable();
    if (!ownNative.empty() && self != nullptr
        && std::string_view(Tcl_GetString(path)) == self) {
        int fd = open(ownNative.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Tcl_SetErrno(errno);
            if (interp != nullptr) {
                Tcl_SetObjResult(interp,
                                 Tcl_ObjPrintf("couldn't open \"%s\": %s",
                                               Tcl_GetString(path),
                                               Tcl_PosixError(interp)));
            }
            return nullptr;
        }
        return Tcl_MakeFileChannel(
            reinterpret_cast<void *>(static_cast<intptr_t>(fd)), TCL_READABLE);
    }
#endif
    return Tcl_FSOpenFileChannel(interp, path, "r", 0);
}

/*
 *----------------------------------------------------------------------
 *
 * Et_OpenExeCmd --
 *
 *	"_stowcask_openexe path": opens an executable file for reading, in
 *	binary mode, as Et_OpenOwnFile does: the running executable by the
 *	path the system gave. The wrapping tool reads its stub so.
 *
 * Results:
 *	The channel's name, or an error naming the file and the reason.
 *
 *----------------------------------------------------------------------
 */

int Et_OpenExeCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "path");
        return TCL_ERROR;
    }
    Tcl_Channel chan = Et_OpenOwnFile(interp, objv[1]);
    if (chan == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    Tcl_RegisterChannel(interp, chan);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_GetChannelName(chan), -1));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_CommandLineArgs --
 *
 *	The process's arguments after the program name, as a list (a new
 *	value), whatever Tcl's main loop took from them: the launcher and
 *	the wrapping tool take their argv from it.
 *
 *----------------------------------------------------------------------
 */

Tcl_Obj *Et_CommandLineArgs()
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const auto &arg : commandLine) {
#ifdef _WIN32
        std::string utf = tclhelp::FromWide(arg);
#else
        std::string utf = tclhelp::FromSystem(arg);
#endif
        Tcl_ListObjAppendElement(
            nullptr, list,
            Tcl_NewStringObj(utf.data(), static_cast<int>(utf.size())));
    }
    return list;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_CmdLineCmd --
 *
 *	"_stowcask_cmdline": a list of two: the process's arguments after
 *	the program name (Et_CommandLineArgs); and the script file that
 *	Tcl's main loop took from them, or an empty string.
 *
 *----------------------------------------------------------------------
 */

int Et_CmdLineCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_Obj *list = Et_CommandLineArgs();
    Tcl_Obj *script = Tcl_GetStartupScript(nullptr);
    Tcl_Obj *result[2] = {list, script ? script : Tcl_NewObj()};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, result));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_ChooseScriptEncoding --
 *
 *	The shell role's script file (the one Tcl's main loop took from the
 *	command line, without "-encoding name") is read as the launcher
 *	reads a wrapped script: as UTF-8 when its bytes are valid UTF-8,
 *	whatever the system encoding (the ANSI code page on Windows), else in
 *	the system encoding. Tcl's file evaluation then drops a UTF-8
 *	byte-order mark too, which it only recognises in UTF-8.
 *
 * Side effects:
 *	May set the main loop's startup script anew, with the encoding
 *	utf-8. A file that cannot be read is left to the main loop, which
 *	reports it.
 *
 *----------------------------------------------------------------------
 */

void Et_ChooseScriptEncoding(void)
{
    const char *encoding = nullptr;
    Tcl_Obj *path = Tcl_GetStartupScript(&encoding);
    if (path == nullptr || encoding != nullptr) {
        return;
    }
    Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, path, "rb", 0);
    if (chan == nullptr) {
        return;
    }
    tclhelp::ObjRef bytes(Tcl_NewObj());
    int read = Tcl_ReadChars(chan, bytes.get(), -1, 0);
    Tcl_Close(nullptr, chan);
    int length = 0;
    const unsigned char *data = Tcl_GetByteArrayFromObj(bytes.get(), &length);
    if (read < 0 || !IsUtf8(data, static_cast<size_t>(length))) {
        return;
    }
    tclhelp::ObjRef keep(path);
    Tcl_SetStartupScript(path, "utf-8");
}

/*
 *----------------------------------------------------------------------
 *
 * Et_IsattyCmd --
 *
 *	"_stowcask_isatty fd": whether the standard descriptor fd (0, 1 or
 *	2) is a terminal or console, for the tool's progress line.
 *
 *----------------------------------------------------------------------
 */

int Et_IsattyCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int fd;
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "fd");
        return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[1], &fd) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewBooleanObj(fd >= 0 && fd <= 2 && isatty(fd)));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_FailStartup --
 *
 *	The failure path of start-up: reports the error in the interpreter
 *	result through Et_Bgerror.
 *
 * Side effects:
 *	Ends the process with status 1, even when Et_Bgerror or exit were
 *	redefined or the report could not be written: an error that escapes
 *	start-up never reaches Tcl's main loop.
 *
 *----------------------------------------------------------------------
 */

void Et_FailStartup(Tcl_Interp *interp)
{
    /*
     * The report is a traced evaluation (Et_EvalTrace) of the message
     * quoted into a script. %q writes at most four bytes for one, so a
     * message too long to be quoted (near Tcl's size limit) goes over as a
     * value of its own instead, untraced: it is reported all the same.
     */
    int length;
    const char *message = Tcl_GetStringFromObj(Tcl_GetObjResult(interp),
                                               &length);
    if (length <= (INT_MAX - 64) / 4) {
        Et_FormatEval(interp, "Et_Bgerror \"%q\"", message);
    } else {
        tclhelp::ObjRef words[2] = {
            tclhelp::ObjRef(Tcl_NewStringObj("Et_Bgerror", -1)),
            tclhelp::ObjRef(Tcl_GetObjResult(interp))};
        Tcl_Obj *objv[2] = {words[0].get(), words[1].get()};
        Tcl_EvalObjv(interp, 2, objv, TCL_EVAL_GLOBAL);
    }
    Tcl_Exit(1);
}
