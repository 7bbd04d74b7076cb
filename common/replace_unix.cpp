/*
 * replace_unix.cpp --
 *
 *	Et_ReplaceFile on POSIX systems: rename(2) replaces the target in one
 *	step, and a file in use is replaced like any other.
 */

#include "common/replace.h"

#include <cerrno>
#include <cstdio>

Et_ReplaceResult Et_ReplaceFile(const char *from, const char *to)
{
    if (std::rename(from, to) == 0) {
        return {Et_ReplaceOutcome::Done, 0};
    }
    return {Et_ReplaceOutcome::Failed, static_cast<unsigned long>(errno)};
}

void Et_ReplaceErrno(unsigned long error) { errno = static_cast<int>(error); }
