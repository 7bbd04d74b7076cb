/*
 * load_win.cpp --
 *
 *	Loads the DLLs of the built-in store, from a per-user cache.
 */

#include "builtin/load.h"

#ifdef _WIN32

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include "archive/sha256.h"

namespace {

std::string Folded(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        c = static_cast<char>(FoldTable[static_cast<unsigned char>(c)]);
    }
    return out;
}

/* Whether a name starts with a folded prefix, compared after folding. */
bool FoldedPrefix(std::string_view name, std::string_view prefix)
{
    for (size_t i = 0; i < prefix.size(); i++) {
        if (static_cast<char>(FoldTable[static_cast<unsigned char>(name[i])])
            != prefix[i]) {
            return false;
        }
    }
    return true;
}

/*
 * Windows cannot load a DLL from memory, and a loaded DLL cannot be
 * deleted, so a built-in DLL is loaded from one per-user cache directory
 * that later runs reuse instead of from a new temporary copy per run:
 *
 *	%LOCALAPPDATA%\stowCask\dll-cache\<digest>\<name>.dll
 *
 * <digest> is the SHA-256 of the DLL's bytes; with DLLs beside it in the
 * store, of its bytes followed by the name, a NUL and the bytes of each
 * of them (see CacheSet). The DLLs that the store holds in the same
 * directory as the extension are copied into the same cache directory,
 * so that the loader, searching the extension's own directory first
 * (LoadLibraryExW with the altered search path), finds them as its
 * dependencies.
 *
 * A cached file is used only after its content was compared with the
 * store's, through a handle that lets nobody write, rename or delete it
 * until the load is done; a file that differs (tampered with, cut short
 * by a crash) is written anew. Files are written under a temporary name
 * in the cache directory and moved into place, so concurrent runs never
 * see a partial file.
 */

/* One file of a cache directory: its tail name and the store's record. */
struct CacheFile {
    std::string tail;
    const BuiltinFile *file;
};

std::wstring Wide(std::string_view utf8)
{
    Tcl_DString ds;
    Tcl_WinUtfToTChar(utf8.data(), static_cast<int>(utf8.size()), &ds);
    std::wstring out(reinterpret_cast<const wchar_t *>(Tcl_DStringValue(&ds)),
                     static_cast<size_t>(Tcl_DStringLength(&ds))
                         / sizeof(wchar_t));
    Tcl_DStringFree(&ds);
    return out;
}

std::string Utf8(const std::wstring &wide)
{
    Tcl_DString ds;
    Tcl_WinTCharToUtf(reinterpret_cast<const TCHAR *>(wide.c_str()),
                      static_cast<int>(wide.size() * sizeof(wchar_t)), &ds);
    std::string out(Tcl_DStringValue(&ds),
                    static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

/* An environment variable's value, or empty. */
std::wstring EnvVar(const wchar_t *name)
{
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) {
        return {};
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n);
    return value;
}

/*
 * The extension and the DLLs beside it in the store, the extension last,
 * and the name of their cache directory.
 */
std::vector<CacheFile> CacheSet(const BuiltinFile *ext, std::string &digest)
{
    std::string_view name = ext->name;
    size_t slash = name.find_last_of("/\\");
    std::string dir = Folded(
        slash == std::string_view::npos ? "" : name.substr(0, slash + 1));
    std::string extTail(
        slash == std::string_view::npos ? name : name.substr(slash + 1));
    std::set<std::string> seen{Folded(extTail)};
    std::vector<CacheFile> files;
    Et_BuiltinForEach([&](std::string_view other, bool isDir) {
        if (isDir || other.size() <= dir.size() + 4
            || !FoldedPrefix(other, dir)) {
            return;
        }
        std::string_view tail = other.substr(dir.size());
        if (tail.find_first_of("/\\") != std::string_view::npos
            || Folded(tail.substr(tail.size() - 4)) != ".dll"
            || !seen.insert(Folded(tail)).second) {
            return;
        }
        /* The newest file of the name, should it be shadowed. */
        files.push_back({std::string(tail), Et_BuiltinLookup(other)});
    });
    std::sort(files.begin(), files.end(),
              [](const CacheFile &a, const CacheFile &b) {
                  return Folded(a.tail) < Folded(b.tail);
              });
    files.push_back({extTail, ext});

    archive::Sha256 sum;
    sum.Update(Et_BuiltinData(ext), static_cast<size_t>(ext->size));
    if (files.size() == 1) {
        digest = archive::Sha256::Hex(sum.Finish());
        return files;
    }
    for (const CacheFile &f : files) {
        if (f.file != ext) {
            sum.Update(f.tail);
            sum.Update(std::string_view("\0", 1));
            sum.Update(Et_BuiltinData(f.file),
                       static_cast<size_t>(f.file->size));
        }
    }
    digest = archive::Sha256::Hex(sum.Finish());
    return files;
}

/*
 * Opens a cached file for reading, with nobody else allowed to write,
 * rename or delete it while the handle is open, and compares it with the
 * store's bytes. Returns the handle, or INVALID_HANDLE_VALUE when the
 * file is missing, unreadable or different.
 */
HANDLE OpenVerified(const std::wstring &path, const BuiltinFile *f)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return h;
    }
    LARGE_INTEGER size;
    bool same = GetFileSizeEx(h, &size) && size.QuadPart == f->size;
    const char *data = Et_BuiltinData(f);
    std::vector<char> buffer(1 << 16);
    for (LONGLONG done = 0; same && done < f->size;) {
        DWORD want = static_cast<DWORD>(std::min<LONGLONG>(
            static_cast<LONGLONG>(buffer.size()), f->size - done));
        DWORD got = 0;
        same = ReadFile(h, buffer.data(), want, &got, nullptr) && got == want
               && std::memcmp(buffer.data(), data + done, got) == 0;
        done += got;
    }
    if (!same) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

/*
 * Writes a store file under a new temporary name in the cache directory
 * and moves it over 'path'. Returns 0 or the system's error code (a
 * refused move: another run has the old file open or loaded); the
 * temporary file never stays behind.
 */
DWORD WriteCached(const std::wstring &path, const BuiltinFile *f)
{
    static unsigned counter = 0;
    std::wstring temp = path + L"." + std::to_wstring(GetCurrentProcessId())
                        + L"-" + std::to_wstring(GetTickCount64()) + L"-"
                        + std::to_wstring(++counter) + L".tmp";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    const char *data = Et_BuiltinData(f);
    DWORD error = 0;
    for (LONGLONG done = 0; error == 0 && done < f->size;) {
        DWORD want = static_cast<DWORD>(
            std::min<LONGLONG>(1 << 20, f->size - done));
        DWORD put = 0;
        if (!WriteFile(h, data + done, want, &put, nullptr) || put != want) {
            error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
        }
        done += put;
    }
    CloseHandle(h);
    if (error == 0
        && !MoveFileExW(temp.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING)) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temp.c_str());
    }
    return error;
}

/*
 * Makes sure the cache directory holds a file equal to the store's and
 * opens it as OpenVerified does. A missing or different file is written
 * anew; when that fails because another run is using the old one, a
 * file that another run has just put in place is taken if it verifies.
 * Returns INVALID_HANDLE_VALUE when no verified file can be had.
 */
HANDLE EnsureCached(const std::wstring &dir, const CacheFile &cf)
{
    std::wstring path = dir + L"\\" + Wide(cf.tail);
    for (int attempt = 0; attempt < 3; attempt++) {
        HANDLE h = OpenVerified(path, cf.file);
        if (h != INVALID_HANDLE_VALUE) {
            return h;
        }
        WriteCached(path, cf.file);
    }
    return OpenVerified(path, cf.file);
}

/* Creates a directory and those above it that are missing. */
bool MakeDirs(const std::wstring &root, const std::vector<std::wstring> &parts)
{
    std::wstring path = root;
    for (const std::wstring &part : parts) {
        path += L"\\" + part;
        if (!CreateDirectoryW(path.c_str(), nullptr)
            && GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return true;
}

} // namespace

/*
 * Loads a built-in DLL from the per-user cache, through Tcl's own loader
 * (LoadLibraryExW with the altered search path) for the cached file's
 * path. When the cache cannot be used (no writable profile directory),
 * the name is left to Tcl (EXDEV), which loads a temporary copy.
 */
int Et_BuiltinLoadFile(Tcl_Interp *interp, Tcl_Obj *pathPtr,
                       Tcl_LoadHandle *handlePtr,
                       Tcl_FSUnloadFileProc **unloadProcPtr, int flags)
{
    int length;
    const char *text = Tcl_GetStringFromObj(pathPtr, &length);
    const BuiltinFile *f = Et_BuiltinLookup(
        std::string_view(text, static_cast<size_t>(length)));
    std::wstring root = EnvVar(L"LOCALAPPDATA");
    if (f == nullptr || root.empty()) {
        Tcl_SetErrno(EXDEV);
        return TCL_ERROR;
    }
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) {
        root.pop_back();
    }
    std::string digest;
    std::vector<CacheFile> files = CacheSet(f, digest);
    std::wstring wideDigest = Wide(digest);
    if (!MakeDirs(root, {L"stowCask", L"dll-cache", wideDigest})) {
        Tcl_SetErrno(EXDEV);
        return TCL_ERROR;
    }
    std::wstring dir = root + L"\\stowCask\\dll-cache\\" + wideDigest;
    std::vector<HANDLE> held;
    for (const CacheFile &cf : files) {
        HANDLE h = EnsureCached(dir, cf);
        if (h == INVALID_HANDLE_VALUE) {
            break;
        }
        held.push_back(h);
    }
    int code;
    if (held.size() != files.size()) {
        /* Tcl's temporary copy still loads the right bytes. */
        Tcl_SetErrno(EXDEV);
        code = TCL_ERROR;
    } else {
        Tcl_Obj *cached = Tcl_NewStringObj(
            Utf8(dir + L"\\" + Wide(files.back().tail)).c_str(), -1);
        Tcl_IncrRefCount(cached);
        code = Tcl_LoadFile(interp, cached, nullptr, flags, nullptr, handlePtr);
        Tcl_DecrRefCount(cached);
        if (code != TCL_OK) {
            Tcl_SetErrno(ENOEXEC);
        }
    }
    for (HANDLE h : held) {
        CloseHandle(h);
    }
    *unloadProcPtr = nullptr;
    return code;
}
#endif /* _WIN32 */
