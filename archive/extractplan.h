/*
 * extractplan.h --
 *
 *	Where --extract puts each attached file: the stored name taken apart
 *	into the path components it gets under the target directory, and the
 *	plan of a whole extraction, checked before anything is written. A
 *	stored name is whatever the archive holds, so nothing in it may lead
 *	out of the target directory (a root, a drive, "..", "~", which Tcl
 *	takes for a home directory) or, on Windows, name something other
 *	than a plain file there (a stream "a:b", a device "CON", a trailing
 *	dot or space that Windows drops). Such a name is refused, or with
 *	contain mapped to a name inside. Nothing here touches a file: the
 *	rules are plain functions, so the fuzz target checks them too.
 */

#ifndef STOWCASK_ARCHIVE_EXTRACTPLAN_H
#define STOWCASK_ARCHIVE_EXTRACTPLAN_H

#include <string>
#include <string_view>
#include <vector>

namespace archive {

/* The rules of the host that extracts: Windows adds its own. */
enum class Host { Unix, Windows };

#ifdef _WIN32
inline constexpr Host ThisHost = Host::Windows;
#else
inline constexpr Host ThisHost = Host::Unix;
#endif

struct MappedName {
    /* The components under the target directory, mapped where needed. */
    std::vector<std::string> parts;
    /* Why the name as stored does not stay inside; empty when it does. */
    std::string outside;
};

/*
 * Takes a stored name (UTF-8 bytes) apart. Separators are "/" and, on
 * Windows, also "\"; empty components and "." are dropped. Mapped:
 *
 *	leading "/" (a root)                "_root"
 *	leading "X:" (a drive letter)       "_X"
 *	".."                                "__"
 *	a component starting with "~"       "_~..." ("~" gives "_~")
 *	a NUL character                     "_"
 *    Windows only:
 *	one of : < > " | ? * or a control character      "_" each
 *	a trailing dot or space             a "_" appended ("a." gives "a._")
 *	a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any
 *	extension, letter case ignored)     a "_" in front ("con.txt" gives
 *	                                    "_con.txt")
 *
 * Every mapped component starts or ends with "_" and is none of the
 * above, so a mapped name never leaves the target; it may still equal
 * another stored name, which the plan catches.
 */
MappedName MapStoredName(std::string_view name, Host host = ThisHost);

/*
 * The path of mapped components as the host compares paths (on Windows
 * ASCII letter case ignored).
 */
std::string PathKey(const std::vector<std::string> &parts,
                    Host host = ThisHost);

/* One record as the plan sees it. */
struct PlanInput {
    std::string name; /* The stored name, UTF-8. */
    bool package;     /* A package file (found by pkgfilecopy, not open). */
};

struct PlanItem {
    size_t record;                  /* Index into the inputs. */
    std::vector<std::string> parts; /* Where it goes under the target. */
};

struct Plan {
    std::vector<PlanItem> items; /* Valid when error is empty. */
    std::string error;           /* Why nothing may be written. */
};

/*
 * The plan of an extraction of records given in walk order (from the end
 * of the file back). A name stored more than once among files of one
 * kind (package files, or the others) is one file to the launcher, which
 * sees the record registered last: the last one in walk order, which is
 * the one extracted. Refused, naming the name or both names: a name that
 * would leave the target without contain; a name that names no file
 * ("", "/.", ...); two different names, or one name stored both as a
 * package file and as another file, that come to one path; a path that
 * is a file and also a directory on the way to another. Messages name
 * paths under target, the target directory as the user named it.
 */
Plan PlanExtraction(const std::vector<PlanInput> &inputs, bool contain,
                    std::string_view target, Host host = ThisHost);

} // namespace archive

#endif /* STOWCASK_ARCHIVE_EXTRACTPLAN_H */
