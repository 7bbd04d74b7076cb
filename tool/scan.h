/*
 * scan.h --
 *
 *	The wrapping tool's look at its input files (scan.cpp), shared by
 *	its commands: the walk of a directory and the rule of what text is.
 */

#ifndef STOWCASK_TOOL_SCAN_H
#define STOWCASK_TOOL_SCAN_H

#include "common/tclengine.h"

#include <tcl.h>

#include <string>
#include <string_view>
#include <vector>

namespace scan {

/* The largest file whose content a walk reads on its way. */
inline constexpr long long SmallMax = 64LL * 1024;

/* A file a walk found. */
struct Found {
    /* Named as the directory was given, "/" and the path inside it. */
    std::string path;
    /*
     * Its size; -1 for a link whose target cannot be read, -2 for a file
     * the wrap leaves out (leftOut says what it is).
     */
    long long size;
    long long mtime;
    /* Its bytes when the walk read them (then exactly size of them). */
    std::string content;
    /*
     * What a file left out is: a symbolic link to nothing (archivers
     * skip those too), or a FIFO, socket or device (a FIFO would hold
     * the wrap up waiting for a writer; the others hold no content).
     */
    const char *leftOut;
};

/*
 * Appends to found every file under the directory dir, in sorted order
 * within each directory, named as dir was given followed by "/" and the
 * path inside it. Directories whose name is in skipped are not entered.
 * A symbolic link counts as the file it leads to under the link's name;
 * links to directories are left out. The content of small files is read
 * on the way on POSIX systems. Returns false with the error in the
 * interpreter when a directory cannot be read.
 */
bool Tree(Tcl_Interp *interp, Tcl_Obj *dir,
          const std::vector<std::string> &skipped, std::vector<Found> *found);

/*
 * Whether a file's content is text, from its bytes alone, so that a wrap
 * gives the same output in every locale and on every host: valid UTF-8
 * (shortest forms, no surrogates) without a control character that text
 * does not hold. Anything else is binary and is stored byte for byte.
 * For text, *text is set to the text with a leading byte-order mark
 * dropped and line ends made LF.
 */
bool ScriptText(std::string_view bytes, std::string *text);

/*
 * Where bytes stop being UTF-8 as Tcl 9 reads scripts (strictly: shortest
 * forms, no surrogates; control bytes are UTF-8): the offset of the first
 * sequence that is not, or -1 when all of it is.
 */
long long Utf8Offset(std::string_view bytes);

/*
 * Whether the first bytes of a file show already that the file is not
 * text (ScriptText would refuse it whatever follows), so that a large
 * binary file need not be read whole to be classified.
 */
bool NotText(std::string_view head);

} // namespace scan

#endif /* STOWCASK_TOOL_SCAN_H */
