/*
 * desktop_fuzz.cpp --
 *
 *	Fuzz target of the desktop-entry writer's text rules
 *	(commands/desktop_entry.h). Each rule is checked against an
 *	independent reader of what it writes, by the rules of the freedesktop
 *	desktop entry format:
 *	  - an escaped value is one line that unescapes to the value;
 *	  - arguments split into words, each quoted by the Exec rules and
 *	    joined by spaces, read back as the same words, with no field
 *	    code and no reserved character outside quotes;
 *	  - a file: URL holds only unreserved bytes and %XX, and decodes to
 *	    the path;
 *	  - the text check refuses exactly the control characters (and the
 *	    interpreter's two-byte NUL) that have no escape.
 */

#include "commands/desktop_entry.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool ok, const char *what, std::string_view input)
{
    if (!ok) {
        std::fprintf(stderr,
                     "desktop entry rule violated: %s (input of %zu bytes)\n",
                     what, input.size());
        std::abort();
    }
}

/* Reads a desktop-entry string value back: \s \n \t \r \\. */
bool Unescape(std::string_view text, std::string *out)
{
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        if (++i == text.size()) {
            return false;
        }
        switch (text[i]) {
        case 's': *out += ' '; break;
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case 'r': *out += '\r'; break;
        case '\\': *out += '\\'; break;
        default: return false;
        }
    }
    return true;
}

/*
 * Reads an Exec value (after unescaping) into its arguments: arguments
 * are separated by spaces; a quoted argument is enclosed in double
 * quotes, where \" \` \$ \\ stand for the character; outside quotes no
 * reserved character may appear; %% stands for % and no other field
 * code is allowed.
 */
bool ReadExec(std::string_view exec, std::vector<std::string> *words)
{
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    size_t i = 0;
    while (i < exec.size()) {
        std::string word;
        if (exec[i] == '"') {
            for (i++; i < exec.size() && exec[i] != '"'; i++) {
                if (exec[i] == '\\') {
                    if (++i == exec.size()
                        || std::string_view("\"`$\\").find(exec[i])
                               == std::string_view::npos) {
                        return false;
                    }
                } else if (exec[i] == '"' || exec[i] == '`' || exec[i] == '$') {
                    return false;
                }
                word += exec[i];
            }
            if (i == exec.size()) {
                return false;
            }
            i++;
        } else {
            for (; i < exec.size() && exec[i] != ' '; i++) {
                if (reserved.find(exec[i]) != std::string_view::npos) {
                    return false;
                }
                word += exec[i];
            }
        }
        std::string plain;
        for (size_t k = 0; k < word.size(); k++) {
            if (word[k] == '%') {
                if (k + 1 == word.size() || word[k + 1] != '%') {
                    return false;
                }
                k++;
            }
            plain += word[k];
        }
        words->push_back(plain);
        if (i < exec.size()) {
            if (exec[i] != ' ' || i + 1 == exec.size()) {
                return false;
            }
            i++;
        }
    }
    return true;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::string value = in.ConsumeRandomLengthString(1000);
    std::string arguments = in.ConsumeRandomLengthString(1000);
    std::string path = in.ConsumeRemainingBytesAsString();

    /* Escaping: one line, read back as the value. */
    std::string escaped = Et_DesktopEscapeValue(value);
    Check(escaped.find_first_of("\n\r\t") == std::string::npos,
          "escaped value is one line", value);
    Check(escaped.empty() || escaped[0] != ' ', "no leading blank", value);
    std::string back;
    Check(Unescape(escaped, &back) && back == value, "escaped value reads back",
          value);

    /* The text check: exactly the control characters without escape. */
    bool control = false;
    for (size_t i = 0; i < value.size(); i++) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        control = control || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                  || c == 0x7F
                  || (c == 0xC0 && i + 1 < value.size()
                      && static_cast<unsigned char>(value[i + 1]) == 0x80);
    }
    std::string reason;
    Check(Et_DesktopCheckText(value, "the value", &reason) == !control,
          "text check", value);
    Check(!control || reason == "the value holds a control character",
          "text check reason", value);

    /* Arguments: split, quote, join, read back. */
    std::vector<std::string> words;
    reason.clear();
    if (Et_DesktopSplitArguments(arguments, &words, &reason)) {
        std::string exec = Et_DesktopQuoteExecWord(path);
        for (const std::string &word : words) {
            Check(!word.empty() || arguments.find('"') != std::string::npos,
                  "an empty word comes only from quotes", arguments);
            exec += ' ';
            exec += Et_DesktopQuoteExecWord(word);
        }
        std::string line = Et_DesktopEscapeValue(exec);
        std::string unescaped;
        Check(Unescape(line, &unescaped) && unescaped == exec,
              "Exec line reads back", arguments);
        std::vector<std::string> read;
        Check(ReadExec(exec, &read), "Exec line follows the rules", arguments);
        Check(!read.empty() && read[0] == path, "the program reads back",
              arguments);
        read.erase(read.begin());
        Check(read == words, "the arguments read back", arguments);
    } else {
        Check(reason == "unmatched quote in the arguments",
              "split failure reason", arguments);
        size_t quotes = 0;
        for (char c : arguments) {
            quotes += c == '"';
        }
        Check(quotes % 2 == 1 || arguments.find('\\') != std::string::npos,
              "an open quote is the only failure", arguments);
    }

    /* file: URLs decode to the path. */
    std::string url = Et_DesktopFileUrl(path);
    Check(url.compare(0, 7, "file://") == 0, "URL scheme", path);
    std::string decoded;
    for (size_t i = 7; i < url.size(); i++) {
        char c = url[i];
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                     || (c >= '0' && c <= '9') || c == '-' || c == '.'
                     || c == '_' || c == '~' || c == '/';
        if (plain) {
            decoded += c;
            continue;
        }
        Check(c == '%' && i + 2 < url.size() && HexValue(url[i + 1]) >= 0
                  && HexValue(url[i + 2]) >= 0,
              "URL byte is unreserved or %XX", path);
        decoded += static_cast<char>(HexValue(url[i + 1]) * 16
                                     + HexValue(url[i + 2]));
        i += 2;
    }
    Check(decoded == path, "URL decodes to the path", path);
    return 0;
}
