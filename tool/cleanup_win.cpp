/*
 * cleanup_win.cpp --
 *
 *	The removal of the tool's temporary output on Windows: a console
 *	control handler (Ctrl-C, Ctrl-Break, the console closed) deletes
 *	the file, then lets the default handling end the process.
 */

#include "tool/platform.h"

#include "common/tclhelp_win.h"

#include <csignal>
#include <cstring>
#include <iterator>
#include <string>

#include <windows.h>

namespace {

/*
 * The path in UTF-16, kept in static storage so that the handler reads
 * it without allocating; as long as the longest path the system's wide
 * calls take (32767 units and the terminating NUL). Empty: nothing to
 * remove.
 */
wchar_t pendingPath[32768];
volatile std::sig_atomic_t armed = 0;

BOOL WINAPI RemoveOnCtrl(DWORD)
{
    if (armed) {
        DeleteFileW(pendingPath);
    }
    return FALSE; /* go on to the default handling: end the process */
}

void InstallHandlers()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    SetConsoleCtrlHandler(RemoveOnCtrl, TRUE);
}

} // namespace

bool EtpArmRemoval(std::string_view path)
{
    armed = 0;
    std::wstring native = tclhelp::ToWide(path);
    if (native.size() >= std::size(pendingPath)) {
        return false;
    }
    std::memcpy(pendingPath, native.c_str(),
                (native.size() + 1) * sizeof(pendingPath[0]));
    if (!native.empty()) {
        InstallHandlers();
        armed = 1;
    }
    return true;
}
