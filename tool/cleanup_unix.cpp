/*
 * cleanup_unix.cpp --
 *
 *	The removal of the tool's temporary output on POSIX systems: a
 *	handler of SIGINT, SIGTERM and SIGHUP unlinks the file, then ends
 *	the process as the signal would have.
 */

#include "tool/platform.h"

#include "common/tclhelp.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

/*
 * The path in the system encoding, kept in static storage so that the
 * signal handler reads it without allocating; as long as the longest
 * path the system takes. Empty: nothing to remove.
 */
char pendingPath[PATH_MAX];
volatile std::sig_atomic_t armed = 0;

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveOnSignal(int sig)
{
    if (armed) {
        unlink(pendingPath);
    }
    /* End the process as the signal would have. */
    std::signal(sig, SIG_DFL);
    raise(sig);
}

void InstallHandlers()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action {};
    action.sa_handler = RemoveOnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : Signals) {
        struct sigaction old {};
        /* A signal the parent chose to ignore stays ignored. */
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(sig, &action, nullptr);
    }
}

} // namespace

bool EtpArmRemoval(std::string_view path)
{
    armed = 0;
    std::string native = tclhelp::ToSystem(path);
    if (native.size() >= std::size(pendingPath)) {
        return false;
    }
    std::memcpy(pendingPath, native.c_str(), native.size() + 1);
    if (!native.empty()) {
        InstallHandlers();
        armed = 1;
    }
    return true;
}
