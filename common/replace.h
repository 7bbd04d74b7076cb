/*
 * replace.h --
 *
 *	The one step that puts a finished temporary file in place: every
 *	writer that builds a file under a temporary name beside its target
 *	and renames it over the target once complete (the wrapping tool's
 *	output, ::stowcask::pkgfilecopy, the Windows loader's cache of
 *	binary extensions, shortcuts and desktop entries) ends with
 *	Et_ReplaceFile, so that all of them replace a file alike.
 *
 *	On POSIX systems it is rename(2), which replaces the target in one
 *	step. On Windows it is MoveFileExW with MOVEFILE_REPLACE_EXISTING.
 *	Tcl's "file rename -force" instead moves an existing target aside
 *	under a temporary name, moves the file in and then deletes the old
 *	one; an old file that is still in use (a running program, a loaded
 *	library) cannot be deleted and stays behind under that temporary
 *	name. Here a target in use is refused, and said to be in use, with
 *	both files as they were. (--extract keeps writers of its own, which
 *	rename relative to a directory descriptor and never follow a link.)
 */

#ifndef STOWCASK_COMMON_REPLACE_H
#define STOWCASK_COMMON_REPLACE_H

#ifdef _WIN32
using Et_NativeChar = wchar_t;
#else
using Et_NativeChar = char;
#endif

/* How a replacement ended. */
enum class Et_ReplaceOutcome {
    Done,
    InUse,  /* the target is in use by a running program or another process */
    Failed, /* any other refusal: see error */
};

struct Et_ReplaceResult {
    Et_ReplaceOutcome outcome;
    /* errno on POSIX systems, the system's error code on Windows; 0 when done. */
    unsigned long error;
};

/*
 * Moves the file "from" to "to" (native paths), replacing a file "to" in
 * one step. When it fails, both files are as they were. On Windows a
 * refusal that another replacement of the same file may cause is tried
 * again for up to half a second.
 */
Et_ReplaceResult Et_ReplaceFile(const Et_NativeChar *from,
                                const Et_NativeChar *to);

/*
 * Sets errno from a failed replacement's error, so that Tcl_PosixError
 * and Tcl_ErrnoMsg name the reason (on Windows through Tcl's mapping of
 * system error codes).
 */
void Et_ReplaceErrno(unsigned long error);

/* The message for a target in use (Et_ReplaceOutcome::InUse). */
inline constexpr const char
    *Et_InUseMessage = "it is in use by a running program or another process";

#endif /* STOWCASK_COMMON_REPLACE_H */
