/*
 * listfile.h --
 *
 *	The reader of the wrapping tool's list files (options -b, -f, -p):
 *	one name a line, as Windows programs write such files. Its input is a
 *	file the user may not have written, so it is a function of the bytes
 *	alone, fuzzed by fuzz/listfile_fuzz.cpp.
 */

#ifndef STOWCASK_TOOL_LISTFILE_H
#define STOWCASK_TOOL_LISTFILE_H

#include <string>
#include <string_view>
#include <vector>

namespace listfile {

/* What makes a list file unusable; the message for each is Message's. */
enum class Problem { None, OddUtf16, Nul };

struct Names {
    std::vector<std::string> names; /* Tcl's internal UTF-8. */
    Problem problem = Problem::None;
};

Names Read(std::string_view bytes);
const char *Message(Problem problem);

} // namespace listfile

#endif /* STOWCASK_TOOL_LISTFILE_H */
