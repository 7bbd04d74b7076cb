/*
 * shell_backend.h --
 *
 *	The interface between the shell commands of the ::stowcask namespace
 *	(::stowcask::getSpecialDir and ::stowcask::shortcut, in
 *	shell_cmds.cpp) and the platform that answers them. The commands
 *	parse and check their words and fill a LinkRequest; a back end, one
 *	per platform (shell_win.cpp, shell_unix.cpp), resolves special
 *	folders and writes link files.
 */

#ifndef STOWCASK_SHELL_BACKEND_H
#define STOWCASK_SHELL_BACKEND_H

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <shlobj.h> /* The CSIDL_ folder constants. */
#else
/*
 * The shell folder constants, with the values the Windows shell gives
 * them, so that the folder table and every back end speak of folders by
 * the same numbers.
 */
enum : int {
    CSIDL_DESKTOP = 0x00,
    CSIDL_INTERNET = 0x01,
    CSIDL_PROGRAMS = 0x02,
    CSIDL_CONTROLS = 0x03,
    CSIDL_PRINTERS = 0x04,
    CSIDL_PERSONAL = 0x05,
    CSIDL_FAVORITES = 0x06,
    CSIDL_STARTUP = 0x07,
    CSIDL_RECENT = 0x08,
    CSIDL_SENDTO = 0x09,
    CSIDL_BITBUCKET = 0x0A,
    CSIDL_STARTMENU = 0x0B,
    CSIDL_DESKTOPDIRECTORY = 0x10,
    CSIDL_DRIVES = 0x11,
    CSIDL_NETWORK = 0x12,
    CSIDL_NETHOOD = 0x13,
    CSIDL_FONTS = 0x14,
    CSIDL_TEMPLATES = 0x15,
    CSIDL_COMMON_STARTMENU = 0x16,
    CSIDL_COMMON_PROGRAMS = 0x17,
    CSIDL_COMMON_STARTUP = 0x18,
    CSIDL_COMMON_DESKTOPDIRECTORY = 0x19,
    CSIDL_APPDATA = 0x1A,
    CSIDL_PRINTHOOD = 0x1B,
    CSIDL_ALTSTARTUP = 0x1D,
    CSIDL_COMMON_ALTSTARTUP = 0x1E,
    CSIDL_COMMON_FAVORITES = 0x1F,
    CSIDL_INTERNET_CACHE = 0x20,
    CSIDL_COOKIES = 0x21,
    CSIDL_HISTORY = 0x22,
};
#endif

/*
 * Sizes of the text fields of a link request, terminating zero byte
 * included: a field of N bytes carries at most N-1 bytes of text.
 */
inline constexpr int LINK_PATH_SIZE = 200;
inline constexpr int LINK_OBJECT_PATH_SIZE = 400;
inline constexpr int LINK_DESCRIPTION_SIZE = 200;
inline constexpr int LINK_WORKING_DIRECTORY_SIZE = 200;
inline constexpr int LINK_ICON_PATH_SIZE = 200;
inline constexpr int LINK_ARGUMENTS_SIZE = 200;

/*
 * The link request: what ::stowcask::shortcut gathers from its words and
 * hands to Et_MakeShellLink. Every text field is zero-terminated and
 * holds the interpreter's string bytes of its value; an option that was
 * not given leaves its field empty (and the icon index 0).
 */
struct LinkRequest {
    char linkPath[LINK_PATH_SIZE];
    char objectPath[LINK_OBJECT_PATH_SIZE];
    char description[LINK_DESCRIPTION_SIZE];
    char workingDirectory[LINK_WORKING_DIRECTORY_SIZE];
    char iconPath[LINK_ICON_PATH_SIZE];
    std::int32_t iconIndex;
    char arguments[LINK_ARGUMENTS_SIZE];
};

/*
 *----------------------------------------------------------------------
 *
 * Et_SpecialDirPath --
 *
 *	Resolves one special folder, named by its CSIDL_ constant (one of
 *	the constants of the folder table), on this platform.
 *
 * Results:
 *	The folder's path as interpreter (UTF-8) text, written with
 *	forward slashes and without a trailing slash; the empty string
 *	when the folder has no file-system path here or cannot be
 *	resolved. Never fails.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */
std::string Et_SpecialDirPath(int csidl);

/*
 *----------------------------------------------------------------------
 *
 * Et_MakeShellLink --
 *
 *	Creates the link that the request describes and saves it at the
 *	request's link path. The back end sets up and tears down whatever
 *	per-call platform state it needs around the creation.
 *
 * Results:
 *	True when the link file was written. Otherwise false, with
 *	*reasonPtr set to a short lower-case text saying why (the caller
 *	adds the link path).
 *
 * Side effects:
 *	Writes (or replaces) the file at the link path. When it fails, no
 *	file of its own is left behind and an existing file at the link
 *	path is unchanged.
 *
 *----------------------------------------------------------------------
 */
bool Et_MakeShellLink(const LinkRequest &request, std::string *reasonPtr);

#endif /* STOWCASK_SHELL_BACKEND_H */
