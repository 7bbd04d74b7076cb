/*
 * tcl_alloc.c --
 *
 *	Linked into the sanitized builds only (presets asan, tsan, fuzz).
 *	Tcl's threaded allocator hands out blocks from pools of its own, so
 *	AddressSanitizer sees neither their bounds (an overrun into the
 *	next pooled block goes unnoticed) nor their lifetime (a use after
 *	Tcl_Free, a leak). The link wraps Tcl's platform allocator
 *	(-Wl,--wrap=TclpAlloc and friends), so that Tcl_Alloc, Tcl_Realloc,
 *	Tcl_Free and the ckalloc family go straight to the C library's
 *	malloc, which the sanitizer watches. Tcl's value objects keep their
 *	own pool.
 */

#include <stdlib.h>

char *__wrap_TclpAlloc(unsigned int size) { return malloc(size); }

char *__wrap_TclpRealloc(char *block, unsigned int size)
{
    return realloc(block, size);
}

void __wrap_TclpFree(char *block) { free(block); }
