/*
 * desktop_entry.h --
 *
 *	The text rules of the freedesktop back end (shell_unix.cpp), named
 *	outside it so that the fuzz targets of fuzz/ can drive them: the
 *	check and the escaping of desktop-entry values, the quoting of an
 *	Exec word, the splitting of -arguments into words, and file: URLs.
 *	Each answers exactly as the back end's own function of that rule.
 */

#ifndef STOWCASK_DESKTOP_ENTRY_H
#define STOWCASK_DESKTOP_ENTRY_H

#include <string>
#include <string_view>
#include <vector>

/*
 * True when a desktop entry can carry the value (no control character
 * but tab, newline and carriage return); otherwise false with *reasonPtr
 * naming the value by 'what'.
 */
bool Et_DesktopCheckText(std::string_view value, const char *what,
                         std::string *reasonPtr);

/* The value in the escaped form of desktop-entry strings. */
std::string Et_DesktopEscapeValue(std::string_view value);

/* One word of an Exec line, quoted when needed, every % doubled. */
std::string Et_DesktopQuoteExecWord(std::string_view word);

/*
 * Splits -arguments text into words; false with *reasonPtr set when a
 * double quote is left open.
 */
bool Et_DesktopSplitArguments(std::string_view text,
                              std::vector<std::string> *wordsPtr,
                              std::string *reasonPtr);

/* The file: URL of an absolute path in the system encoding. */
std::string Et_DesktopFileUrl(std::string_view nativePath);

#endif /* STOWCASK_DESKTOP_ENTRY_H */
