/*
 * shell_win.cpp --
 *
 *	The Windows back end of the shell commands. Special folders are
 *	looked up through the shell's special-folder item lists; a link is
 *	an IShellLinkA object saved through its IPersistFile interface.
 *
 *	The shell (shell32) and COM (ole32) are loaded from the system
 *	directory when a command first needs them: most programs never call
 *	these commands, and under Wine above all, loading both libraries at
 *	process start-up is a noticeable part of every program's start.
 *
 *	The interpreter's text is UTF-8 and the shell's ANSI interfaces
 *	speak the ANSI code page, which is the interpreter's system
 *	encoding: values are converted between the two, and a value with a
 *	character that the code page cannot hold is refused rather than
 *	turned into something else.
 */

#include "commands/shell_backend.h"
#include "common/tclhelp.h"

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
    decltype(&::SHGetPathFromIDListA) getPathFromIDList;
    decltype(&::SHGetMalloc) getMalloc;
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
                entry = reinterpret_cast<std::remove_reference_t<
                        decltype(entry)>>(reinterpret_cast<void (*)()>(
                        GetProcAddress(module, name)));
                if (entry == nullptr && failure.empty()) {
                    failure = std::string("the system lacks ") + name;
                }
            };
            find(shell, "SHGetSpecialFolderLocation",
                 api.getSpecialFolderLocation);
            find(shell, "SHGetPathFromIDListA", api.getPathFromIDList);
            find(shell, "SHGetMalloc", api.getMalloc);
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
 * ToAnsi --
 *
 *	Converts one zero-terminated value of the link request from UTF-8
 *	to the ANSI code page, refusing characters that the code page
 *	cannot hold (Tcl would put "?" in their place) and the NUL
 *	character (the shell would cut the text there).
 *
 * Results:
 *	True with the text in *ansiPtr; false with *reasonPtr saying which
 *	value (what) cannot be carried.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */
bool ToAnsi(const char *utf, const char *what, std::string *ansiPtr,
            std::string *reasonPtr)
{
    int length = static_cast<int>(std::char_traits<char>::length(utf));
    /* No code page needs more bytes for a character than UTF-8 does. */
    std::string buffer(static_cast<std::size_t>(length) + 16, '\0');
    int read = 0;
    int wrote = 0;
    int code = Tcl_UtfToExternal(nullptr, nullptr, utf, length,
            TCL_ENCODING_START | TCL_ENCODING_END | TCL_ENCODING_STOPONERROR,
            nullptr, buffer.data(), static_cast<int>(buffer.size()), &read,
            &wrote, nullptr);
    buffer.resize(static_cast<std::size_t>(wrote));
    if (code != TCL_OK || read != length) {
        *reasonPtr = std::string(what) + " has a character that the "
                + Tcl_GetEncodingName(nullptr) + " code page cannot hold";
        return false;
    }
    if (buffer.find('\0') != std::string::npos) {
        *reasonPtr = std::string(what) + " contains a NUL character";
        return false;
    }
    *ansiPtr = std::move(buffer);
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
    char *text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER
                             | FORMAT_MESSAGE_FROM_SYSTEM
                             | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0,
                             reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message;
    if (n != 0 && text != nullptr) {
        message = tclhelp::FromSystem(std::string_view(text, n));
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
        : api_(api), result_(api.coInitialize(nullptr)) {}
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
 * WidenPath --
 *
 *	Widens an ANSI path into a buffer of MAX_PATH UTF-16 units.
 *
 * Results:
 *	True on success; false with *reasonPtr set when the path does not
 *	fit.
 *
 *----------------------------------------------------------------------
 */
bool WidenPath(const std::string &ansi, WCHAR (&wide)[MAX_PATH],
               std::string *reasonPtr)
{
    if (MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide,
                            MAX_PATH) == 0) {
        *reasonPtr = SystemMessage(GetLastError());
        return false;
    }
    return true;
}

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
bool TempLinkPath(const WCHAR *linkPath, WCHAR (&temp)[MAX_PATH],
                  std::string *reasonPtr)
{
    std::wstring directory(linkPath);
    std::size_t slash = directory.find_last_of(L"/\\");
    if (slash == std::wstring::npos) {
        /* "C:name" is relative to drive C's current directory. */
        directory = (directory.size() >= 2 && directory[1] == L':')
                ? directory.substr(0, 2) : L".";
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
                ? "no such directory" : SystemMessage(error);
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
 *	See shell_backend.h. Looks the folder up with
 *	SHGetSpecialFolderLocation and SHGetPathFromIDListA; the item list
 *	is released through the shell's allocator.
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
    char buffer[MAX_PATH] = "";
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
    bool isFileSystemPath = (buffer[0] != '\0' && buffer[1] == ':'
                             && buffer[2] == '\\')
            || (buffer[0] == '\\' && buffer[1] == '\\');
    if (!havePath || !isFileSystemPath) {
        return std::string();
    }

    std::string path = tclhelp::FromSystem(buffer);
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
    std::string linkPath, objectPath, description, workingDirectory,
            iconPath, arguments;
    if (!ToAnsi(request.linkPath, "the link path", &linkPath, reasonPtr)
            || !ToAnsi(request.objectPath, "the object path", &objectPath,
                       reasonPtr)
            || !ToAnsi(request.description, "the description", &description,
                       reasonPtr)
            || !ToAnsi(request.workingDirectory, "the working directory",
                       &workingDirectory, reasonPtr)
            || !ToAnsi(request.iconPath, "the icon path", &iconPath,
                       reasonPtr)
            || !ToAnsi(request.arguments, "the arguments", &arguments,
                       reasonPtr)) {
        return false;
    }
    if (linkPath.empty()) {
        *reasonPtr = "the link path names no file";
        return false;
    }
    char last = linkPath.back();
    if (last == '/' || last == '\\' || last == ':') {
        *reasonPtr = "the link path names no file";
        return false;
    }
    WCHAR wideLink[MAX_PATH];
    if (!WidenPath(linkPath, wideLink, reasonPtr)) {
        return false;
    }

    const ShellApi *api = GetShellApi(reasonPtr);
    if (api == nullptr) {
        return false;
    }
    ComApartment apartment(*api);
    ComPtr<IShellLinkA> link;
    HRESULT hr = api->coCreateInstance(CLSID_ShellLink, nullptr,
                                  CLSCTX_INPROC_SERVER, IID_IShellLinkA,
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
    if (!TempLinkPath(wideLink, tempPath, reasonPtr)) {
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
    if (!MoveFileExW(tempPath, wideLink, MOVEFILE_REPLACE_EXISTING)) {
        *reasonPtr = SystemMessage(GetLastError());
        return false;
    }
    temp.moved = true;
    return true;
}
