/*
 * extract_unix.cpp --
 *
 *	The POSIX back end of --extract's writer: every directory beneath the
 *	target is entered with openat(O_DIRECTORY | O_NOFOLLOW) from the one
 *	before it, the file is created with O_EXCL | O_NOFOLLOW under a
 *	temporary name, its time set on the descriptor, and renameat puts it
 *	in place (renameat2 with RENAME_NOREPLACE, or a hard link, when
 *	nothing may be replaced). No path is ever resolved again from the
 *	top, so a link planted on the way, even while the extraction runs,
 *	makes the write fail instead of leading outside.
 */

#include "tool/extract.h"

#include "common/tclhelp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace extract {

namespace {

/* A descriptor closed with its scope. */
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    void reset(int fd)
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

/* The target directory, opened through the path the user named. */
int OpenTarget(Tcl_Obj *dir)
{
    const char *native = static_cast<const char *>(Tcl_FSGetNativePath(dir));
    if (native == nullptr) {
        errno = ENOENT;
        return -1;
    }
    return open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

/*
 * A component in the system encoding; false for one that is no single
 * name there (the plan never gives one: this is the last guard).
 */
bool Native(const std::string &part, std::string &native)
{
    native = tclhelp::ToSystem(part);
    return !native.empty() && native != "." && native != ".."
           && native.find('/') == std::string::npos
           && native.find('\0') == std::string::npos;
}

/* dir/parts[0]/.../parts[n-1], for messages. */
std::string Shown(Tcl_Obj *dir, const std::vector<std::string> &parts, size_t n)
{
    std::string text = Tcl_GetString(dir);
    for (size_t i = 0; i < n && i < parts.size(); i++) {
        text += "/" + parts[i];
    }
    return text;
}

std::string Reason(int error) { return Tcl_ErrnoMsg(error); }

/*
 * Tells the caller a temporary file's path while it exists, and an empty
 * string when the scope ends (it is gone or in place then).
 */
class Announce {
public:
    Announce(const std::function<void(const std::string &)> &tell,
             const std::string &path)
        : tell_(tell)
    {
        if (tell_) {
            tell_(path);
        }
    }
    ~Announce()
    {
        if (tell_) {
            tell_("");
        }
    }
    Announce(const Announce &) = delete;
    Announce &operator=(const Announce &) = delete;

private:
    const std::function<void(const std::string &)> &tell_;
};

} // namespace

Look Et_LookBeneath(Tcl_Obj *dir, const std::vector<std::string> &parts)
{
    Look look;
    Fd fd(OpenTarget(dir));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            look.state = "missing";
            return look;
        }
        look.state = "error";
        look.why = Shown(dir, parts, 0) + ": " + Reason(errno);
        return look;
    }
    for (size_t i = 0; i < parts.size(); i++) {
        look.depth = i;
        std::string name;
        if (!Native(parts[i], name)) {
            look.state = "error";
            look.why = Shown(dir, parts, i + 1) + ": not a file name here";
            return look;
        }
        struct stat st;
        if (fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                look.state = "missing";
            } else {
                look.state = "error";
                look.why = Shown(dir, parts, i + 1) + ": " + Reason(errno);
            }
            return look;
        }
        bool last = i + 1 == parts.size();
        if (S_ISLNK(st.st_mode)) {
            look.state = "link";
            return look;
        }
        if (!S_ISDIR(st.st_mode)) {
            look.state = last ? (S_ISREG(st.st_mode) ? "file" : "other")
                              : "notdir";
            return look;
        }
        if (last) {
            look.state = "directory";
            return look;
        }
        int next = openat(fd.get(), name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            look.state = "error";
            look.why = Shown(dir, parts, i + 1) + ": " + Reason(errno);
            return look;
        }
        fd.reset(next);
    }
    look.state = "directory";
    return look;
}

bool Et_WriteBeneath(
    Tcl_Obj *dir, const std::vector<std::string> &parts, bool executable,
    int64_t time, bool replace,
    const std::function<bool(const Sink &, std::string *)> &produce,
    std::string *why, const std::function<void(const std::string &)> &temporary)
{
    Fd fd(OpenTarget(dir));
    if (fd.get() < 0) {
        *why = Shown(dir, parts, 0) + ": " + Reason(errno);
        return false;
    }
    std::string name;
    for (size_t i = 0; i < parts.size(); i++) {
        if (!Native(parts[i], name)) {
            *why = Shown(dir, parts, i + 1) + ": not a file name here";
            return false;
        }
        if (i + 1 == parts.size()) {
            break;
        }
        if (mkdirat(fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
            *why = Shown(dir, parts, i + 1) + ": " + Reason(errno);
            return false;
        }
        int next = openat(fd.get(), name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int error = errno;
            *why = Shown(dir, parts, i + 1)
                   + (error == ELOOP || error == ENOTDIR
                          ? std::string(" is a symbolic link or no directory")
                          : ": " + Reason(error));
            return false;
        }
        fd.reset(next);
    }
    std::string target = Shown(dir, parts, parts.size());

    /* The temporary file: a new name beside the target, never an old file. */
    std::string partial;
    Fd out;
    for (int k = 0; out.get() < 0 && k < 100; k++) {
        partial = ".stowcask-" + std::to_string(getpid()) + "-"
                  + std::to_string(k) + ".partial";
        out.reset(openat(fd.get(), partial.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         executable ? 0755 : 0644));
        if (out.get() < 0 && errno != EEXIST) {
            break;
        }
    }
    if (out.get() < 0) {
        *why = target + ": " + Reason(errno);
        return false;
    }
    Announce announce(temporary,
                      Shown(dir, parts, parts.size() - 1) + "/" + partial);
    auto fail = [&](const std::string &reason) {
        out.reset(-1);
        unlinkat(fd.get(), partial.c_str(), 0);
        *why = target + ": " + reason;
        return false;
    };
    Sink sink = [&](const char *bytes, size_t n) {
        while (n > 0) {
            ssize_t done = write(out.get(), bytes, n);
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done <= 0) {
                return false;
            }
            bytes += done;
            n -= static_cast<size_t>(done);
        }
        return true;
    };
    std::string readWhy;
    errno = 0;
    if (!produce(sink, &readWhy)) {
        return fail(readWhy.empty() ? Reason(errno ? errno : EIO) : readWhy);
    }
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(time);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (futimens(out.get(), times) != 0) {
        return fail(Reason(errno));
    }
    if (close(out.release()) != 0) {
        return fail(Reason(errno));
    }
    int moved;
    if (replace) {
        moved = renameat(fd.get(), partial.c_str(), fd.get(), name.c_str());
    } else {
        moved = renameat2(fd.get(), partial.c_str(), fd.get(), name.c_str(),
                          RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            /* A file system without it: a hard link never replaces either. */
            moved = linkat(fd.get(), partial.c_str(), fd.get(), name.c_str(),
                           0);
            if (moved == 0) {
                unlinkat(fd.get(), partial.c_str(), 0);
            }
        }
    }
    if (moved != 0) {
        int error = errno;
        unlinkat(fd.get(), partial.c_str(), 0);
        *why = target
               + (error == EEXIST ? std::string(" exists")
                                  : ": " + Reason(error));
        return false;
    }
    return true;
}

} // namespace extract
