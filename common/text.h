/*
 * text.h --
 *
 *	Splitting text without copying it: the piece up to a delimiter taken
 *	off the front of a view, as line- and word-oriented readers need.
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

} // namespace texthelp

#endif /* STOWCASK_COMMON_TEXT_H */
