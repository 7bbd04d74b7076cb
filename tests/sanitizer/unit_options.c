/*
 * unit_options.c --
 *
 *	Linked into the unit tests of the AddressSanitizer build only. Two
 *	defaults the sanitizer asks its host program for:
 *
 *	- Leaks are traced with the slow unwinder. Tcl's static library is
 *	  built without frame pointers, so the fast one stops at Tcl_Alloc,
 *	  and no report could say which part of Tcl leaked.
 *	- One leak of Tcl 8.6's own is left out. When another thread changes
 *	  the mounts (the store adds a file) while Tcl makes a path's native
 *	  form for a native "open", Tcl_FSGetInternalRep stores the form it
 *	  made over one that the nested normalisation already stored, and the
 *	  first is lost: a few bytes per such race, in Tcl's code, which the
 *	  store's thread test provokes on purpose. Every other leak fails the
 *	  tests as before.
 */

const char *__asan_default_options(void) { return "fast_unwind_on_malloc=0"; }

const char *__lsan_default_suppressions(void)
{
    return "leak:TclNativeCreateNativeRep\n";
}
