/*
 * extract.h --
 *
 *	Writing --extract's files beneath the target directory without ever
 *	following a link on the way: the operating system back ends
 *	(extract_unix.cpp, extract_win.cpp) that the command
 *	"_stowcask_extractfiles" (extract.cpp) uses.
 *	Paths are given as the target directory and the components beneath
 *	it, already mapped by archive/extractplan.h; the back ends take one
 *	component at a time, so a link planted in the target directory, before
 *	or during the extraction, is refused instead of followed.
 */

#ifndef STOWCASK_TOOL_EXTRACT_H
#define STOWCASK_TOOL_EXTRACT_H

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace extract {

/* What lies at a path beneath the target, seen without following links. */
struct Look {
    /*
     * "missing", "file", "directory", "link" or "other" for the first
     * component that is not a directory (or the last one), "notdir" when
     * that component is on the way to the last and is no directory or
     * link; "error" with the reason in why.
     */
    std::string state;
    size_t depth = 0; /* The index of that component. */
    std::string why;
};

Look Et_LookBeneath(Tcl_Obj *dir, const std::vector<std::string> &parts);

/* Where the producer of a file's bytes writes them; false on a failure. */
using Sink = std::function<bool(const char *bytes, size_t n)>;

/*
 * Writes the file at parts beneath dir: creates the directories on the way
 * that are missing (through no link), writes what produce gives into a new
 * temporary file beside the last component, with the mode executable (on
 * Unix: 0755, else 0644, less the umask) and the modification time,
 * and renames it into place, replacing an existing file or link there
 * (never what a link points to) only with replace. produce returns false
 * with its reason in *why when it cannot read what it copies. On a failure
 * no temporary file remains, and *why says what went wrong. temporary,
 * when given, is told the temporary file's path (dir and parts joined
 * with "/") once it exists and an empty string once it is gone or in
 * place, so that an interruption can remove it.
 */
bool Et_WriteBeneath(
    Tcl_Obj *dir, const std::vector<std::string> &parts, bool executable,
    int64_t time, bool replace,
    const std::function<bool(const Sink &, std::string *)> &produce,
    std::string *why,
    const std::function<void(const std::string &)> &temporary = {});

} // namespace extract

#endif /* STOWCASK_TOOL_EXTRACT_H */
