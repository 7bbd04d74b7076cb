/*
 * shell_win.cpp --
 *
 *	The Windows back end of the shell commands. Special folders are
 *	looked up through the shell's special-folder item lists; a link is
 *	an IShellLinkW object saved through its IPersistFile interface.
 *
 *	The shell (shell32) and COM (ole32) are loaded from the system
 *	directory when a command first needs them: most programs never call
 *	these commands, and under Wine above all, loading both libraries at
 *	process start-up is a noticeable part of every program's start.
 *
 *	The interpreter's text is UTF-8 and the shell is spoken to through
 *	its wide (UTF-16) interfaces only, so every name the file system
 *	can hold goes in and comes out unchanged, whatever the ANSI code
 *	page is.
 */

#include "commands/shell_backend.h"
#include "common/replace.h"
#include "common/tclhelp_win.h"

#include <tcl.h>

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

/*
 * ShellApi --
 *
 *	The shell and COM entry points that the commands call.
 */
struct ShellApi {
    decltype(&::SHGetSpecialFolderLocation) getSpecialFolderLocation;
    decltype(&::SHGetPathFromIDListW) getPathFromIDList;
    decltype(&::SHGetMalloc) getMalloc;
    decltype(&::SHGetFolderPathW) getFolderPath;
    decltype(&::CoInitialize) coInitialize;
    decltype(&::CoUninitialize) coUninitialize;
    decltype(&::CoCreateInstance) coCreateInstance;
};

std::string SystemMessage(DWORD code);

/*
 *----------------------------------------------------------------------
 *
 * LoadSystemLibrary --
 *
 *	Loads a DLL from the system directory only, never from the
 *	program's directory or the search path.
 *
 * Results:
 *	The module, or nullptr with the error in GetLastError().
 *
 * Side effects:
 *	The module stays loaded for the life of the process.
 *
 *----------------------------------------------------------------------
 */
HMODULE LoadSystemLibrary(const wchar_t *name)
{
    wchar_t path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    std::size_t nameLength = std::wcslen(name);
    if (length == 0 || length + 1 + nameLength >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    path[length] = L'\\';
    std::wmemcpy(path + length + 1, name, nameLength + 1);
    return LoadLibraryW(path);
}

/*
 *----------------------------------------------------------------------
 *
 * GetShellApi --
 *
 *	Loads shell32 and ole32 on the first call and looks up the entry
 *	points of ShellApi.
 *
 * Results:
 *	The entry points; nullptr with *reasonPtr set (when reasonPtr is
 *	not null) when a library or an entry point is missing. The outcome
 *	of the first call holds for the life of the process.
 *
 * Side effects:
 *	Loads the two libraries.
 *
 *----------------------------------------------------------------------
 */
const ShellApi *GetShellApi(std::string *reasonPtr)
{
    static ShellApi api;
    static std::string failure;
    static bool loaded = false;

    if (!loaded) {
        loaded = true;
        HMODULE shell = LoadSystemLibrary(L"shell32.dll");
        HMODULE ole = shell ? LoadSystemLibrary(L"ole32.dll") : nullptr;
        if (shell == nullptr || ole == nullptr) {
            failure = std::string("can't load ")
                      + (shell ? "ole32.dll" : "shell32.dll") + ": "
                      + SystemMessage(GetLastError());
        } else {
            auto find = [&](HMODULE module, const char *name, auto &entry) {
                entry =
                    reinterpret_cast<std::remove_reference_t<decltype(entry)>>(
                        reinterpret_cast<void (*)()>(
                            GetProcAddress(module, name)));
                if (entry == nullptr && failure.empty()) {
                    failure = std::string("the system lacks ") + name;
                }
            };
            find(shell, "SHGetSpecialFolderLocation",
                 api.getSpecialFolderLocation);
            find(shell, "SHGetPathFromIDListW", api.getPathFromIDList);
            find(shell, "SHGetMalloc", api.getMalloc);
            find(shell, "SHGetFolderPathW", api.getFolderPath);
            find(ole, "CoInitialize", api.coInitialize);
            find(ole, "CoUninitialize", api.coUninitialize);
            find(ole, "CoCreateInstance", api.coCreateInstance);
        }
    }
    if (!failure.empty()) {
        if (reasonPtr != nullptr) {
            *reasonPtr = failure;
        }
        return nullptr;
    }
    return &api;
}

/*
 *----------------------------------------------------------------------
 *
 * ToShellText --
 *
 *	Converts one zero-terminated value of the link request from the
 *	interpreter's UTF-8 to UTF-16. A path (isPath true) is made native:
 *	forward slashes, as "info nameofexecutable" and getSpecialDir write
 *	paths, become backslashes. The NUL character is refused (the shell
 *	would cut the text there).
 *
 * Results:
 *	True with the text in *widePtr; false with *reasonPtr saying which
 *	value (what) cannot be carried.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */
bool ToShellText(const char *utf, const char *what, bool isPath,
                 std::wstring *widePtr, std::string *reasonPtr)
{
    std::wstring wide = tclhelp::ToWide(utf);
    if (wide.find(L'\0') != std::wstring::npos) {
        *reasonPtr = std::string(what) + " contains a NUL character";
        return false;
    }
    if (isPath) {
        for (wchar_t &c : wide) {
            if (c == L'/') {
                c = L'\\';
            }
        }
    }
    *widePtr = std::move(wide);
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * SystemMessage --
 *
 *	The system's text for an HRESULT or a Win32 error code, as a short
 *	lower-case phrase without the final full stop.
 *
 * Results:
 *	The text; "error 0x...." when the system has none.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */
std::string SystemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
            | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message;
    if (n != 0 && text != nullptr) {
        message = tclhelp::FromWide(std::wstring_view(text, n));
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty()
           && (message.back() == '\r' || message.back() == '\n'
               || message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) {
        char hex[32];
        std::snprintf(hex, sizeof(hex), "error 0x%08lX",
                      static_cast<unsigned long>(code));
        return hex;
    }
    if (message[0] >= 'A' && message[0] <= 'Z'
        && (message.size() < 2 || !(message[1] >= 'A' && message[1] <= 'Z'))) {
        message[0] = static_cast<char>(message[0] - 'A' + 'a');
    }
    return message;
}

/*
 * ComPtr --
 *
 *	Holds one COM interface pointer and releases it when it goes out of
 *	scope.
 */
template <typename T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    ~ComPtr()
    {
        if (ptr_ != nullptr) {
            ptr_->Release();
        }
    }
    T *operator->() const { return ptr_; }
    T **Out() { return &ptr_; }
    void **OutVoid() { return reinterpret_cast<void **>(&ptr_); }

private:
    T *ptr_ = nullptr;
};

/*
 * ComApartment --
 *
 *	Initialises COM for the calling thread for the length of one link
 *	creation, and uninitialises it again when that initialisation
 *	succeeded (also when COM was already initialised, which counts).
 */
class ComApartment {
public:
    explicit ComApartment(const ShellApi &api)
        : api_(api), result_(api.coInitialize(nullptr))
    {}
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;
    ~ComApartment()
    {
        if (SUCCEEDED(result_)) {
            api_.coUninitialize();
        }
    }

private:
    const ShellApi &api_;
    HRESULT result_;
};

/*
 *----------------------------------------------------------------------
 *
 * TempLinkPath --
 *
 *	Creates an empty temporary file in the directory of the link path,
 *	for the link to be saved to before it is moved into place.
 *
 * Results:
 *	True with the temporary file's path; false with *reasonPtr set
 *	(for instance when the directory does not exist).
 *
 * Side effects:
 *	Creates the temporary file.
 *
 *----------------------------------------------------------------------
 */
bool TempLinkPath(const std::wstring &linkPath, WCHAR (&temp)[MAX_PATH],
                  std::string *reasonPtr)
{
    std::wstring directory(linkPath);
    std::size_t slash = directory.find_last_of(L"/\\");
    if (slash == std::wstring::npos) {
        /* "C:name" is relative to drive C's current directory. */
        directory = (directory.size() >= 2 && directory[1] == L':')
                        ? directory.substr(0, 2)
                        : L".";
    } else if (slash == 0 || (slash == 2 && directory[1] == L':')) {
        directory.resize(slash + 1);
    } else {
        directory.resize(slash);
    }
    DWORD attributes = GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        *reasonPtr = (error == ERROR_FILE_NOT_FOUND
                      || error == ERROR_PATH_NOT_FOUND
                      || error == ERROR_INVALID_DRIVE
                      || error == ERROR_BAD_NETPATH)
                         ? "no such directory"
                         : SystemMessage(error);
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *reasonPtr = "its directory is a file";
        return false;
    }
    if (GetTempFileNameW(directory.c_str(), L"lnk", 0, temp) == 0) {
        *reasonPtr = SystemMessage(GetLastError());
        return false;
    }
    return true;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_SpecialDirPath --
 *
 *	See shell_backend.h. The folder's item list
 *	(SHGetSpecialFolderLocation, released through the shell's
 *	allocator) tells whether it has a file-system path at all
 *	(SHGetPathFromIDListW); the path itself comes from SHGetFolderPathW,
 *	since the shell may keep the names of an item list in the ANSI code
 *	page. It is converted from UTF-16, so a folder named outside the
 *	ANSI code page comes out as it is named.
 *
 *----------------------------------------------------------------------
 */
std::string Et_SpecialDirPath(int csidl)
{
    const ShellApi *api = GetShellApi(nullptr);
    if (api == nullptr) {
        return std::string();
    }
    LPITEMIDLIST items = nullptr;
    if (FAILED(api->getSpecialFolderLocation(nullptr, csidl, &items))
        || items == nullptr) {
        return std::string();
    }
    wchar_t buffer[MAX_PATH] = L"";
    BOOL havePath = api->getPathFromIDList(items, buffer);
    IMalloc *shellMalloc = nullptr;
    if (SUCCEEDED(api->getMalloc(&shellMalloc)) && shellMalloc != nullptr) {
        shellMalloc->Free(items);
        shellMalloc->Release();
    }
    /*
     * A virtual folder has no file-system path. Some shells answer for
     * one with its parsing name ("::{...}") instead of failing: only a
     * drive path or a UNC path counts.
     */
    bool isFileSystemPath = (buffer[0] != L'\0' && buffer[1] == L':'
                             && buffer[2] == L'\\')
                            || (buffer[0] == L'\\' && buffer[1] == L'\\');
    if (!havePath || !isFileSystemPath) {
        return std::string();
    }
    wchar_t named[MAX_PATH] = L"";
    if (SUCCEEDED(api->getFolderPath(nullptr, csidl, nullptr,
                                     SHGFP_TYPE_CURRENT, named))
        && named[0] != L'\0') {
        std::wmemcpy(buffer, named, MAX_PATH);
    }

    std::string path = tclhelp::FromWide(buffer);
    for (char &c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    /* Drop a trailing slash, but keep the one of a drive's root, "C:/". */
    if (path.size() > 1 && path.back() == '/'
        && !(path.size() == 3 && path[1] == ':')) {
        path.pop_back();
    }
    return path;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_MakeShellLink --
 *
 *	See shell_backend.h. Creates a shell link object, sets its target,
 *	description, working directory, icon and arguments, saves it
 *	through IPersistFile to a temporary file in the link's directory
 *	and moves that file over the link path, so that a failed save
 *	leaves nothing behind and an existing link unchanged.
 *
 *----------------------------------------------------------------------
 */
bool Et_MakeShellLink(const LinkRequest &request, std::string *reasonPtr)
{
    std::wstring linkPath, objectPath, description, workingDirectory, iconPath,
        arguments;
    if (!ToShellText(request.linkPath, "the link path", true, &linkPath,
                     reasonPtr)
        || !ToShellText(request.objectPath, "the object path", true,
                        &objectPath, reasonPtr)
        || !ToShellText(request.description, "the description", false,
                        &description, reasonPtr)
        || !ToShellText(request.workingDirectory, "the working directory", true,
                        &workingDirectory, reasonPtr)
        || !ToShellText(request.iconPath, "the icon path", true, &iconPath,
                        reasonPtr)
        || !ToShellText(request.arguments, "the arguments", false, &arguments,
                        reasonPtr)) {
        return false;
    }
    if (linkPath.empty()) {
        *reasonPtr = "the link path names no file";
        return false;
    }
    wchar_t last = linkPath.back();
    if (last == L'\\' || last == L':') {
        *reasonPtr = "the link path names no file";
        return false;
    }

    const ShellApi *api = GetShellApi(reasonPtr);
    if (api == nullptr) {
        return false;
    }
    ComApartment apartment(*api);
    ComPtr<IShellLinkW> link;
    HRESULT hr = api->coCreateInstance(CLSID_ShellLink, nullptr,
                                       CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       link.OutVoid());
    if (FAILED(hr)) {
        *reasonPtr = "can't create a shell link object: "
                     + SystemMessage(static_cast<DWORD>(hr));
        return false;
    }
    link->SetPath(objectPath.c_str());
    link->SetDescription(description.c_str());
    link->SetWorkingDirectory(workingDirectory.c_str());
    link->SetIconLocation(iconPath.c_str(), request.iconIndex);
    link->SetArguments(arguments.c_str());

    ComPtr<IPersistFile> persist;
    hr = link->QueryInterface(IID_IPersistFile, persist.OutVoid());
    if (FAILED(hr)) {
        *reasonPtr = "the shell link object can't be saved: "
                     + SystemMessage(static_cast<DWORD>(hr));
        return false;
    }

    WCHAR tempPath[MAX_PATH];
    if (!TempLinkPath(linkPath, tempPath, reasonPtr)) {
        return false;
    }
    /* The temporary file goes on every path but the one that moves it. */
    struct RemoveUnlessMoved {
        const WCHAR *path;
        bool moved = false;
        ~RemoveUnlessMoved()
        {
            if (!moved) {
                DeleteFileW(path);
            }
        }
    } temp{tempPath};
    hr = persist->Save(tempPath, TRUE);
    if (FAILED(hr)) {
        *reasonPtr = SystemMessage(static_cast<DWORD>(hr));
        return false;
    }
    Et_ReplaceResult replaced = Et_ReplaceFile(tempPath, linkPath.c_str());
    if (replaced.outcome != Et_ReplaceOutcome::Done) {
        *reasonPtr = SystemMessage(static_cast<DWORD>(replaced.error));
        return false;
    }
    temp.moved = true;
    return true;
}
