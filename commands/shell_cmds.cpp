/*
 * shell_cmds.cpp --
 *
 *	The shell commands of the ::stowcask namespace:
 *
 *	    ::stowcask::getSpecialDir dirType
 *	    ::stowcask::shortcut linkPath ?options?
 *
 *	This file holds what every platform shares: the folder and option
 *	tables, the parsing of the words into a link request and the
 *	messages. The platform's back end (shell_backend.h) resolves the
 *	folders and writes the links.
 */

#include "commands/commands.h"
#include "commands/shell_backend.h"

#include <cstring>
#include <span>
#include <string>

namespace {

/*
 * SpecialDirTable: the names accepted as dirType, in the order the lookup
 * message lists them, each with the folder constant it selects. The names
 * are matched case-sensitively; an unambiguous prefix is accepted. The
 * terminating null name is for Tcl_GetIndexFromObjStruct.
 */
struct SpecialDir {
    const char *name;
    int csidl;
};

constexpr SpecialDir SpecialDirTable[] = {
    {"DESKTOP", CSIDL_DESKTOP},
    {"INTERNET", CSIDL_INTERNET},
    {"PROGRAMS", CSIDL_PROGRAMS},
    {"CONTROLS", CSIDL_CONTROLS},
    {"PRINTERS", CSIDL_PRINTERS},
    {"PERSONAL", CSIDL_PERSONAL},
    {"FAVORITES", CSIDL_FAVORITES},
    {"STARTUP", CSIDL_STARTUP},
    {"RECENT", CSIDL_RECENT},
    {"SENDTO", CSIDL_SENDTO},
    {"BITBUCKET", CSIDL_BITBUCKET},
    {"STARTMENU", CSIDL_STARTMENU},
    {"DESKTOPDIRECTORY", CSIDL_DESKTOPDIRECTORY},
    {"DRIVES", CSIDL_DRIVES},
    {"NETWORK", CSIDL_NETWORK},
    {"NETHOOD", CSIDL_NETHOOD},
    {"FONTS", CSIDL_FONTS},
    {"TEMPLATES", CSIDL_TEMPLATES},
    {"COMMON_STARTMENU", CSIDL_COMMON_STARTMENU},
    {"COMMON_PROGRAMS", CSIDL_COMMON_PROGRAMS},
    {"COMMON_STARTUP", CSIDL_COMMON_STARTUP},
    {"COMMON_DESKTOPDIRECTORY", CSIDL_COMMON_DESKTOPDIRECTORY},
    {"APPDATA", CSIDL_APPDATA},
    {"PRINTHOOD", CSIDL_PRINTHOOD},
    {"ALTSTARTUP", CSIDL_ALTSTARTUP},
    {"COMMON_ALTSTARTUP", CSIDL_COMMON_ALTSTARTUP},
    {"COMMON_FAVORITES", CSIDL_COMMON_FAVORITES},
    {"INTERNET_CACHE", CSIDL_INTERNET_CACHE},
    {"COOKIES", CSIDL_COOKIES},
    {"HISTORY", CSIDL_HISTORY},
    {nullptr, 0},
};

/*
 * ShortcutOptionTable: the options of ::stowcask::shortcut, in the order
 * the lookup message lists them. Each names the link request field that
 * its value goes to and the whole result text for a missing value;
 * "-icon" takes a second value, the icon index.
 */
struct ShortcutOption {
    const char *name;
    const char *missingMessage;
    std::span<char> (*field)(LinkRequest &request);
    bool takesIndex;
};

constexpr ShortcutOption ShortcutOptionTable[] = {
    {"-objectPath", "\"-objectPath\" option must be followed by a file path",
     [](LinkRequest &r) { return std::span<char>(r.objectPath); }, false},
    {"-description",
     "\"-description\" option must be followed by a descriptive string",
     [](LinkRequest &r) { return std::span<char>(r.description); }, false},
    {"-workingDirectory",
     "\"-workingDirectory\" option must be followed by a directory path",
     [](LinkRequest &r) { return std::span<char>(r.workingDirectory); }, false},
    {"-icon", "\"-icon\" option must be followed by a icon file path",
     [](LinkRequest &r) { return std::span<char>(r.iconPath); }, true},
    {"-arguments",
     "\"-arguments\" option must be followed by an argument string",
     [](LinkRequest &r) { return std::span<char>(r.arguments); }, false},
    {nullptr, nullptr, nullptr, false},
};

/*
 *----------------------------------------------------------------------
 *
 * CopyField --
 *
 *	Copies the string form of a word, byte for byte and zero-terminated,
 *	into a text field of the link request. A value that does not fit
 *	is refused rather than cut.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message naming the value (what) and
 *	the field's limit when the value is too long.
 *
 * Side effects:
 *	Fills the field; leaves it unchanged on error.
 *
 *----------------------------------------------------------------------
 */
int CopyField(Tcl_Interp *interp, std::span<char> field, Tcl_Obj *wordPtr,
              const char *what)
{
    Tcl_Size length;
    const char *bytes = Tcl_GetStringFromObj(wordPtr, &length);
    int limit = static_cast<int>(field.size()) - 1;

    if (length > limit) {
        Tcl_SetObjResult(
            interp,
            Tcl_ObjPrintf("%s is too long: at most %d bytes", what, limit));
        return TCL_ERROR;
    }
    std::memcpy(field.data(), bytes, static_cast<std::size_t>(length));
    field[static_cast<std::size_t>(length)] = '\0';
    return TCL_OK;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_SpecialDirCmd --
 *
 *	Implements "::stowcask::getSpecialDir dirType": the path of one of
 *	the special folders of SpecialDirTable. Words after dirType are
 *	ignored.
 *
 * Results:
 *	TCL_OK with the folder's path (forward slashes; empty when the
 *	folder has no file-system path) as result; TCL_ERROR when dirType
 *	is missing or not a name of the table.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */
int Et_SpecialDirCmd(void * /*clientData*/, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "dirType");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], SpecialDirTable,
                                  sizeof(SpecialDir), "option", 0, &index)
        != TCL_OK) {
        return TCL_ERROR;
    }
    std::string path = Et_SpecialDirPath(SpecialDirTable[index].csidl);
    Tcl_SetObjResult(
        interp, Tcl_NewStringObj(path.data(), static_cast<int>(path.size())));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Et_ShortcutCmd --
 *
 *	Implements "::stowcask::shortcut linkPath ?options?": gathers the
 *	link request from the words and has the back end write the link.
 *	Options come in any order, any number of times (the last value
 *	holds); a value word is taken literally even when it looks like an
 *	option.
 *
 * Results:
 *	TCL_OK with an empty result when the link was written. TCL_ERROR
 *	for a missing linkPath, an unknown option, a missing value, a
 *	non-integer icon index, a value longer than its field, or a link
 *	that could not be written (the message names the link path and the
 *	reason).
 *
 * Side effects:
 *	Writes the link file at linkPath. Nothing is written when the words
 *	are wrong.
 *
 *----------------------------------------------------------------------
 */
int Et_ShortcutCmd(void * /*clientData*/, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "linkPath ?options?");
        return TCL_ERROR;
    }

    LinkRequest request{};
    if (CopyField(interp, request.linkPath, objv[1], "linkPath") != TCL_OK) {
        return TCL_ERROR;
    }

    for (int i = 2; i < objc;) {
        int index;
        if (Tcl_GetIndexFromObjStruct(interp, objv[i], ShortcutOptionTable,
                                      sizeof(ShortcutOption), "option", 0,
                                      &index)
            != TCL_OK) {
            return TCL_ERROR;
        }
        const ShortcutOption &option = ShortcutOptionTable[index];
        int words = option.takesIndex ? 3 : 2;
        if (i + words > objc) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj(option.missingMessage, -1));
            return TCL_ERROR;
        }
        std::string what = std::string("\"") + option.name + "\" value";
        if (CopyField(interp, option.field(request), objv[i + 1], what.c_str())
            != TCL_OK) {
            return TCL_ERROR;
        }
        if (option.takesIndex) {
            int iconIndex;
            if (Tcl_GetIntFromObj(interp, objv[i + 2], &iconIndex) != TCL_OK) {
                return TCL_ERROR;
            }
            request.iconIndex = iconIndex;
        }
        i += words;
    }

    std::string reason;
    if (!Et_MakeShellLink(request, &reason)) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("couldn't create shortcut \"%s\": %s",
                                       request.linkPath, reason.c_str()));
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}
