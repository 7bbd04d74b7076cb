/*
 * extract_win.cpp --
 *
 *	The Windows back end of --extract's writer. Every directory beneath
 *	the target is looked at with its own attributes (a symbolic link or
 *	junction is a reparse point, refused instead of entered) and then
 *	held open, without sharing deletion, until the file is in place, so
 *	it cannot be renamed away and replaced by a link meanwhile. The file
 *	is created anew under a temporary name (CREATE_NEW), its time set on
 *	the handle, and moved into place, replacing an existing file or link
 *	(never what a link points to) only when asked.
 */

#include "tool/extract.h"

#include "common/tclhelp_win.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace extract {

namespace {

/* A handle closed with its scope. */
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle()
    {
        if (h_ != INVALID_HANDLE_VALUE) {
            CloseHandle(h_);
        }
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&other) noexcept : h_(other.h_)
    {
        other.h_ = INVALID_HANDLE_VALUE;
    }
    Handle &operator=(Handle &&other) noexcept
    {
        std::swap(h_, other.h_);
        return *this;
    }
    HANDLE get() const { return h_; }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    void close()
    {
        if (h_ != INVALID_HANDLE_VALUE) {
            CloseHandle(h_);
            h_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE h_;
};

/* The target directory as the user named it, in the system's form. */
std::wstring TargetPath(Tcl_Obj *dir)
{
    const wchar_t *native = static_cast<const wchar_t *>(
        Tcl_FSGetNativePath(dir));
    std::wstring path = native == nullptr ? L"" : native;
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    return path;
}

/*
 * A component in UTF-16; false for one that is no single plain name (the
 * plan never gives one: this is the last guard).
 */
bool Native(const std::string &part, std::wstring &native)
{
    native = tclhelp::ToWide(part);
    if (native.empty() || native == L"." || native == L".."
        || native.back() == L'.' || native.back() == L' ') {
        return false;
    }
    for (wchar_t c : native) {
        if (c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'<'
            || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*') {
            return false;
        }
    }
    return true;
}

std::string Shown(Tcl_Obj *dir, const std::vector<std::string> &parts, size_t n)
{
    std::string text = Tcl_GetString(dir);
    for (size_t i = 0; i < n && i < parts.size(); i++) {
        text += "/" + parts[i];
    }
    return text;
}

/* The system's text for an error code. */
std::string Reason(DWORD error)
{
    wchar_t *text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
            | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = n > 0 && text != nullptr
                               ? std::wstring(text, n)
                               : L"error " + std::to_wstring(error);
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty()
           && (message.back() == L'\n' || message.back() == L'\r'
               || message.back() == L'.')) {
        message.pop_back();
    }
    return tclhelp::FromWide(message);
}

/*
 * Opens an existing directory itself (not what a reparse point leads
 * to), shared for reading and writing but not for deletion, so it stays
 * where it is while held.
 */
Handle HoldDirectory(const std::wstring &path)
{
    return Handle(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

/* The attributes of a held handle, or INVALID_FILE_ATTRIBUTES. */
DWORD HeldAttributes(const Handle &h)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return info.dwFileAttributes;
}

} // namespace

Look Et_LookBeneath(Tcl_Obj *dir, const std::vector<std::string> &parts)
{
    Look look;
    std::wstring path = TargetPath(dir);
    DWORD top = GetFileAttributesW(path.c_str());
    if (top == INVALID_FILE_ATTRIBUTES) {
        look.state = "missing";
        return look;
    }
    for (size_t i = 0; i < parts.size(); i++) {
        look.depth = i;
        std::wstring name;
        if (!Native(parts[i], name)) {
            look.state = "error";
            look.why = Shown(dir, parts, i + 1) + ": not a file name here";
            return look;
        }
        path += L"\\" + name;
        /* Attributes of the entry itself: a link is not followed. */
        DWORD attrs = GetFileAttributesW(path.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND
                || error == ERROR_PATH_NOT_FOUND) {
                look.state = "missing";
            } else {
                look.state = "error";
                look.why = Shown(dir, parts, i + 1) + ": " + Reason(error);
            }
            return look;
        }
        bool last = i + 1 == parts.size();
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
            look.state = "link";
            return look;
        }
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            look.state = last ? "file" : "notdir";
            return look;
        }
        if (last) {
            look.state = "directory";
            return look;
        }
    }
    look.state = "directory";
    return look;
}

bool Et_WriteBeneath(
    Tcl_Obj *dir, const std::vector<std::string> &parts, bool, int64_t time,
    bool replace,
    const std::function<bool(const Sink &, std::string *)> &produce,
    std::string *why, const std::function<void(const std::string &)> &temporary)
{
    std::wstring path = TargetPath(dir);
    std::vector<Handle> held;
    std::wstring name;
    for (size_t i = 0; i < parts.size(); i++) {
        if (!Native(parts[i], name)) {
            *why = Shown(dir, parts, i + 1) + ": not a file name here";
            return false;
        }
        if (i + 1 == parts.size()) {
            break;
        }
        path += L"\\" + name;
        if (!CreateDirectoryW(path.c_str(), nullptr)
            && GetLastError() != ERROR_ALREADY_EXISTS) {
            *why = Shown(dir, parts, i + 1) + ": " + Reason(GetLastError());
            return false;
        }
        Handle h = HoldDirectory(path);
        DWORD attrs = h.ok() ? HeldAttributes(h) : INVALID_FILE_ATTRIBUTES;
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            *why = Shown(dir, parts, i + 1) + ": " + Reason(GetLastError());
            return false;
        }
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT)
            || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            *why = Shown(dir, parts, i + 1)
                   + " is a symbolic link or no directory";
            return false;
        }
        held.push_back(std::move(h));
    }
    std::string target = Shown(dir, parts, parts.size());
    std::wstring final = path + L"\\" + name;

    std::wstring partial;
    Handle out;
    for (int k = 0; !out.ok() && k < 100; k++) {
        partial = path + L"\\.stowcask-"
                  + std::to_wstring(GetCurrentProcessId()) + L"-"
                  + std::to_wstring(k) + L".partial";
        out = Handle(CreateFileW(
            partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!out.ok() && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (!out.ok()) {
        *why = target + ": " + Reason(GetLastError());
        return false;
    }
    if (temporary) {
        temporary(Shown(dir, parts, parts.size() - 1) + "/"
                  + tclhelp::FromWide(
                      partial.substr(partial.find_last_of(L'\\') + 1)));
    }
    /* Once the scope ends the file is gone or in place. */
    struct Disarm {
        const std::function<void(const std::string &)> &tell;
        ~Disarm()
        {
            if (tell) {
                tell("");
            }
        }
    } disarm{temporary};
    auto fail = [&](const std::string &reason) {
        out.close();
        DeleteFileW(partial.c_str());
        *why = target + ": " + reason;
        return false;
    };
    Sink sink = [&](const char *bytes, size_t n) {
        while (n > 0) {
            DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
            DWORD done = 0;
            if (!WriteFile(out.get(), bytes, chunk, &done, nullptr)
                || done == 0) {
                return false;
            }
            bytes += done;
            n -= done;
        }
        return true;
    };
    std::string readWhy;
    SetLastError(0);
    if (!produce(sink, &readWhy)) {
        return fail(readWhy.empty() ? Reason(GetLastError()) : readWhy);
    }
    /* Seconds since 1970 as 100-nanosecond units since 1601. */
    ULARGE_INTEGER when;
    when.QuadPart = static_cast<ULONGLONG>(time + 11644473600LL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = when.LowPart;
    ft.dwHighDateTime = when.HighPart;
    if (!SetFileTime(out.get(), nullptr, &ft, &ft)) {
        return fail(Reason(GetLastError()));
    }
    out.close();
    if (!MoveFileExW(partial.c_str(), final.c_str(),
                     replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        DWORD error = GetLastError();
        DeleteFileW(partial.c_str());
        *why = target
               + (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                      ? std::string(" exists")
                      : ": " + Reason(error));
        return false;
    }
    return true;
}

} // namespace extract
