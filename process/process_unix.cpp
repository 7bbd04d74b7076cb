/*
 * process_unix.cpp --
 *
 *	The process on POSIX systems: the command line as bytes in the
 *	system encoding, the running executable's own file as the kernel
 *	names it (its path kept as bytes, which Tcl's text may not hold), and
 *	the test for a terminal.
 */

#include "process/platform.h"
#include "process/process.h"

#include "common/tclhelp.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/auxv.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <link.h>
#endif

namespace {

/*
 * The process's arguments after the program name, as the process entry
 * got them: bytes in the system encoding, turned into interpreter text
 * only when asked for, once Tcl and its encodings are set up.
 */
std::vector<std::string> commandLine;

/* Argument 0, as the process got it. */
std::string programName;

/*
 * The running executable's own file: its path as the system knows it
 * (the bytes of a Linux path, which Tcl's text may not hold: a directory
 * name that is not valid UTF-8), empty when Tcl's own answer stands;
 * and whether the file could not be found at all.
 */
std::string ownNative;
bool ownUnknown = false;

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_SetCommandLine --
 *
 *	Keeps the process's arguments (those after the program name) for
 *	_stowcask_cmdline, and argument 0 for Et_FindOwnExecutable. Called
 *	by the process entry before Tcl_Main.
 *
 *----------------------------------------------------------------------
 */

void Et_SetCommandLine(int argc, char **argv)
{
    commandLine.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    programName = argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

/*
 *----------------------------------------------------------------------
 *
 * EtpArguments --
 *
 *	The arguments kept by Et_SetCommandLine, as interpreter text.
 *
 *----------------------------------------------------------------------
 */

std::vector<std::string> EtpArguments()
{
    std::vector<std::string> texts;
    for (const std::string &arg : commandLine) {
        texts.push_back(tclhelp::FromSystem(arg));
    }
    return texts;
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
 *	stays. The path is kept as the system gave it, for Et_OpenOwnFile.
 *
 *----------------------------------------------------------------------
 */

void Et_FindOwnExecutable()
{
#ifdef __linux__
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
    return Tcl_FSOpenFileChannel(interp, path, "r", 0);
}
/*
 *----------------------------------------------------------------------
 *
 * EtpIsTerminal --
 *
 *	Whether the descriptor fd is a terminal.
 *
 *----------------------------------------------------------------------
 */

bool EtpIsTerminal(int fd) { return isatty(fd) != 0; }
