/*
 * text.h --
 *
 *	Splitting text without copying it: the piece up to a delimiter taken
 *	off the front of a view, as line- and word-oriented readers need, and
 *	the part of a script's text that Tcl evaluates.
 */

#ifndef STOWCASK_COMMON_TEXT_H
#define STOWCASK_COMMON_TEXT_H

#include <string_view>

namespace texthelp {

/*
 * Gives the text up to the first delimiter and removes it, with the
 * delimiter, from the front of 'rest'; without a delimiter, all of it.
 */
inline std::string_view TakeUntil(std::string_view &rest, char delimiter)
{
    size_t at = rest.find(delimiter);
    std::string_view piece = rest.substr(0, at);
    rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + 1);
    return piece;
}

/*
 * The part of a script's text that runs: Tcl's "source" and tclsh read a
 * script file up to its first Ctrl-Z (\x1A) on every platform, so a
 * script stored whole runs only up to there as well.
 */
inline std::string_view ScriptText(std::string_view text)
{
    return text.substr(0, text.find('\x1A'));
}

} // namespace texthelp

#endif /* STOWCASK_COMMON_TEXT_H */
