/*
 * load_win.cpp --
 *
 *	Loads the DLLs of the built-in store. Windows cannot load a DLL from
 *	memory, and a loaded DLL cannot be deleted, so a built-in DLL is
 *	loaded from one per-user cache directory that later runs reuse
 *	instead of from a new temporary copy per run:
 *
 *	    %LOCALAPPDATA%\stowCask\dll-cache\<digest>\<name>.dll
 *
 *	(under %TEMP% where that cannot be used).
 *	<digest> is the SHA-256 of the DLL's bytes; with DLLs beside it in
 *	the store, of its bytes followed by the name, a NUL and the bytes of
 *	each of them (see CacheSet). The DLLs that the store holds in the
 *	same directory as the extension are copied into the same cache
 *	directory.
 *
 *	Only files the application wrapped are loaded from there: the cache
 *	directory is never searched. Each cached file is compared with the
 *	store's bytes before every load, through a handle that lets nobody
 *	write, rename or delete it until the load is done; a file that
 *	differs (tampered with, cut short by a crash) is written anew. The
 *	wrapped DLLs that the extension imports are loaded first, by their
 *	full cached paths, dependencies before the DLLs that import them;
 *	then the extension is loaded by its full path with the standard
 *	search order, which does not include the extension's own directory.
 *	Windows takes an already loaded DLL for an import of the same module
 *	name, so the wrapped DLLs answer for their names, and every other
 *	import is looked for where it would be for any program (the
 *	application's directory, the system directories, PATH): a file
 *	planted in the cache directory is never loaded. Tcl's own load of the
 *	same full path then finds the extension loaded and searches nothing.
 *
 *	Files are written under a temporary name in the cache directory and
 *	moved into place, so concurrent runs never see a partial file.
 */

#include "store/load.h"

#ifdef _WIN32

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include "archive/sha256.h"
#include "common/bytes.h"
#include "common/replace.h"
#include "common/tclhelp_win.h"
#include "winres/winres.h"

namespace {

/* One file of a cache directory: its tail name and the store's record. */
struct CacheFile {
    std::string tail;
    const BuiltinFile *file;
};

using tclhelp::FromWide;
using tclhelp::ToWide;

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
    std::string dir = Et_BuiltinFolded(
        slash == std::string_view::npos ? "" : name.substr(0, slash + 1));
    std::string extTail(
        slash == std::string_view::npos ? name : name.substr(slash + 1));
    std::set<std::string> seen{Et_BuiltinFolded(extTail)};
    std::vector<CacheFile> files;
    Et_BuiltinForEach([&](std::string_view other, bool isDir) {
        if (isDir || other.size() <= dir.size() + 4
            || !Et_BuiltinFoldedPrefix(other, dir)) {
            return;
        }
        std::string_view tail = other.substr(dir.size());
        if (tail.find_first_of("/\\") != std::string_view::npos
            || Et_BuiltinFolded(tail.substr(tail.size() - 4)) != ".dll"
            || !seen.insert(Et_BuiltinFolded(tail)).second) {
            return;
        }
        /* The newest file of the name, should it be shadowed. */
        files.push_back({std::string(tail), Et_BuiltinLookup(other)});
    });
    std::sort(files.begin(), files.end(),
              [](const CacheFile &a, const CacheFile &b) {
                  return Et_BuiltinFolded(a.tail) < Et_BuiltinFolded(b.tail);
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
 * and moves it over 'path' (Et_ReplaceFile, as every replacement is
 * done). Returns 0 or the system's error code (a refused move: another
 * run has the old file open or loaded); the temporary file never stays
 * behind.
 */
DWORD WriteCached(const std::wstring &path, const BuiltinFile *f)
{
    /* Threads of one process may write at once: each takes its own. */
    static std::atomic<unsigned> counter{0};
    std::wstring temp = path + L"." + std::to_wstring(GetCurrentProcessId())
                        + L"-" + std::to_wstring(GetTickCount64()) + L"-"
                        + std::to_wstring(counter.fetch_add(1) + 1) + L".tmp";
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
    if (error == 0) {
        error = static_cast<DWORD>(
            Et_ReplaceFile(temp.c_str(), path.c_str()).error);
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
    std::wstring path = dir + L"\\" + ToWide(cf.tail);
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

/*
 *----------------------------------------------------------------------
 *
 * ImportedNames --
 *
 *	The module names a PE image imports through its import directory.
 *	Delay-loaded DLLs are left out: Windows loads them on their first
 *	call by their names, as for any program.
 *
 * Results:
 *	The names as written in the image; empty when the bytes are no PE
 *	image or its import directory cannot be read.
 *
 *----------------------------------------------------------------------
 */

std::vector<std::string> ImportedNames(std::string_view pe)
{
    std::vector<std::string> names;
    io::MemorySource source(pe);
    std::optional<winres::PeHeaders> headers = winres::ReadPeHeaders(source,
                                                                     pe.size());
    if (!headers) {
        return names;
    }
    uint32_t importRva = headers->DirRva(winres::DirImport);
    auto offsetOf = [&](uint32_t rva, size_t &out) {
        const winres::PeSection *s = headers->Holding(rva, 1);
        if (s == nullptr) {
            return false;
        }
        out = size_t{s->rawAt} + (rva - s->va);
        return out < pe.size();
    };
    size_t at = 0;
    if (importRva == 0 || !offsetOf(importRva, at)) {
        return names;
    }
    /* Descriptors of 20 bytes, the name's address at 12; a zero ends. */
    for (; pe.size() - at >= 20 && names.size() < 1024; at += 20) {
        uint32_t nameRva = bytes::U32(pe, at + 12);
        size_t nameAt = 0;
        if (nameRva == 0 || !offsetOf(nameRva, nameAt)) {
            break;
        }
        size_t nul = pe.find('\0', nameAt);
        if (nul == std::string_view::npos) {
            break;
        }
        names.emplace_back(pe.substr(nameAt, nul - nameAt));
    }
    return names;
}

/* The system's text for an error code of the loader. */
std::string LoadErrorText(DWORD code)
{
    if (code == ERROR_MOD_NOT_FOUND) {
        return "this library or a dependent library could not be found in "
               "library path";
    }
    wchar_t *text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
            | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string out = n > 0 ? FromWide(std::wstring(text, n))
                            : "error " + std::to_string(code);
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!out.empty()
           && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'
               || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

/*
 *----------------------------------------------------------------------
 *
 * LoadWrapped --
 *
 *	Loads the cached file files[index] by its full path, after the
 *	wrapped DLLs of the same cache directory that it imports, with the
 *	standard search order: the cache directory is not searched, so its
 *	imports are the wrapped DLLs already loaded or what any program
 *	would find. 'paths' gives each file's full path; 'done' stops
 *	cycles.
 *
 * Results:
 *	False with 'error' set when a load failed; every module loaded is
 *	in 'loaded', for the caller to release.
 *
 *----------------------------------------------------------------------
 */

bool LoadWrapped(size_t index, const std::vector<CacheFile> &files,
                 const std::vector<std::wstring> &paths, std::set<size_t> &done,
                 std::vector<HMODULE> &loaded, std::string &error)
{
    if (!done.insert(index).second) {
        return true;
    }
    const BuiltinFile *f = files[index].file;
    std::string_view bytes(Et_BuiltinData(f), static_cast<size_t>(f->size));
    for (const std::string &name : ImportedNames(bytes)) {
        std::string folded = Et_BuiltinFolded(name);
        for (size_t j = 0; j < files.size(); j++) {
            if (j != index && Et_BuiltinFolded(files[j].tail) == folded
                && !LoadWrapped(j, files, paths, done, loaded, error)) {
                return false;
            }
        }
    }
    HMODULE module = LoadLibraryExW(paths[index].c_str(), nullptr, 0);
    if (module == nullptr) {
        error = "couldn't load library \"" + FromWide(paths[index])
                + "\": " + LoadErrorText(GetLastError());
        return false;
    }
    loaded.push_back(module);
    return true;
}

/* Where cache directories may be made: the per-user data, then TEMP. */
std::vector<std::wstring> CacheRoots()
{
    std::vector<std::wstring> roots;
    std::wstring local = EnvVar(L"LOCALAPPDATA");
    if (!local.empty()) {
        roots.push_back(local);
    }
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n > 0 && n <= MAX_PATH) {
        roots.emplace_back(temp, n);
    }
    for (std::wstring &root : roots) {
        while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) {
            root.pop_back();
        }
    }
    return roots;
}

/*
 * The verified cache files, held open so that nobody changes them, and
 * the wrapped DLLs loaded ahead of the extension, until Tcl's load of the
 * extension holds what it imports.
 */
class CacheLoad : public HostLoad {
public:
    CacheLoad(std::string path, std::vector<HANDLE> held,
              std::vector<HMODULE> loaded)
        : HostLoad(std::move(path)), held_(std::move(held)),
          loaded_(std::move(loaded))
    {}
    ~CacheLoad() override
    {
        for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) {
            FreeLibrary(*it);
        }
        for (HANDLE h : held_) {
            CloseHandle(h);
        }
    }
    CacheLoad(const CacheLoad &) = delete;
    CacheLoad &operator=(const CacheLoad &) = delete;

private:
    std::vector<HANDLE> held_;
    std::vector<HMODULE> loaded_;
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_HostPrepareLoad --
 *
 *	Makes a built-in DLL loadable from the cache: makes sure its cache
 *	directory holds verified copies of it and the DLLs wrapped beside
 *	it, loads the wrapped ones it imports and then itself (see
 *	LoadWrapped), and gives the extension's cached path, which Tcl's
 *	own loader then finds loaded.
 *
 * Results:
 *	The prepared load, or null with a message naming what could not be
 *	loaded or cached.
 *
 *----------------------------------------------------------------------
 */

std::unique_ptr<HostLoad>
Et_HostPrepareLoad(const BuiltinFile *f, const char *name, HostLoadError &error)
{
    std::string digest;
    std::vector<CacheFile> files = CacheSet(f, digest);
    std::wstring wideDigest = ToWide(digest);

    /* Verified copies of every file, held open until the load is done. */
    std::vector<std::wstring> roots = CacheRoots();
    std::wstring dir;
    std::vector<HANDLE> held;
    for (const std::wstring &root : roots) {
        if (!MakeDirs(root, {L"stowCask", L"dll-cache", wideDigest})) {
            continue;
        }
        dir = root + L"\\stowCask\\dll-cache\\" + wideDigest;
        for (const CacheFile &cf : files) {
            HANDLE h = EnsureCached(dir, cf);
            if (h == INVALID_HANDLE_VALUE) {
                break;
            }
            held.push_back(h);
        }
        if (held.size() == files.size()) {
            break;
        }
        for (HANDLE h : held) {
            CloseHandle(h);
        }
        held.clear();
    }
    if (held.size() != files.size()) {
        std::string where = roots.empty()
                                ? std::string("LOCALAPPDATA and TEMP are unset")
                                : "no directory under \""
                                      + FromWide(roots.back())
                                      + "\" holds a verified copy";
        error.message = std::string("couldn't load file \"") + name
                        + "\": the DLL cache cannot be used: " + where;
        error.code = EACCES;
        return nullptr;
    }

    /*
     * The extension's path as Tcl's loader will give it to Windows, so
     * that Tcl's load finds the module that LoadWrapped loaded.
     */
    std::string cachedPath = FromWide(dir + L"\\" + ToWide(files.back().tail));
    Tcl_Obj *cached = Tcl_NewStringObj(cachedPath.c_str(), -1);
    Tcl_IncrRefCount(cached);
    std::vector<std::wstring> paths;
    for (const CacheFile &cf : files) {
        paths.push_back(dir + L"\\" + ToWide(cf.tail));
    }
    if (const void *native = Tcl_FSGetNativePath(cached)) {
        paths.back() = static_cast<const wchar_t *>(native);
    }
    Tcl_DecrRefCount(cached);
    std::set<size_t> done;
    std::vector<HMODULE> loaded;
    bool ok = LoadWrapped(files.size() - 1, files, paths, done, loaded,
                          error.message);
    auto prepared = std::make_unique<CacheLoad>(cachedPath, std::move(held),
                                                std::move(loaded));
    if (!ok) {
        /* What was loaded and held goes with 'prepared'. */
        error.code = ENOEXEC;
        return nullptr;
    }
    return prepared;
}

#endif /* _WIN32 */
