/*
 * image.h --
 *
 *	Reading the bytes of the running executable's own image from its
 *	file. The compiled-in files of the store are part of the image; read
 *	through the file, their bytes arrive without the image's pages being
 *	touched, so the pages of the files a process never reads, and of the
 *	ones it reads once, stay out of its resident memory, as the script
 *	files of an installed Tcl stay out of tclsh's. The system's page
 *	cache serves both reads alike.
 */

#ifndef STOWCASK_IMAGE_H
#define STOWCASK_IMAGE_H

#include "archive/target.h"
#include "common/tclengine.h"

#include <cstddef>
#include <string>
#include <string_view>

/*
 * The section that holds the contents of the compiled-in files, apart from
 * the read-only data the code touches, so that no page holds both. Only
 * ELF images name it; elsewhere the contents go with the other constants.
 */
#if defined(__ELF__)
#define STOWCASK_STORE_SECTION __attribute__((section("stowcask_store")))
#else
#define STOWCASK_STORE_SECTION
#endif

/*
 * Copies the n bytes of the image at addr to dst, reading them from the
 * executable file. Returns false when the bytes do not all come from the
 * file (heap, stack, zero-filled data), when the system has no such read,
 * or when the file cannot be read: the caller then reads the memory
 * itself (dst may hold part of the bytes).
 */
bool Et_ImageRead(const void *addr, size_t n, char *dst);

/*
 * The store's section as it lies in memory, or empty where the image has
 * no such section.
 */
std::string_view Et_StoreSection();

/*
 * The wrap marker (marker.cpp): a magic of Et_WrapMagicSize bytes in the
 * image's initialised data, followed by a state byte. The wrapping tool
 * sets the state of the copy it writes into a wrapped executable to
 * Et_WrapStateWrapped; the runtime's own file keeps Et_WrapStatePlain.
 */
inline constexpr size_t Et_WrapMagicSize = 16;
inline constexpr unsigned char Et_WrapStatePlain = 0;
inline constexpr unsigned char Et_WrapStateWrapped = 1;

/* The magic, read from the running image (the tool's search pattern). */
std::string Et_WrapMagic();

/* Whether the running image was marked as part of a wrapped executable. */
bool Et_MarkedWrapped();

/*
 * The engine marker (marker.cpp): a magic of Et_EngineMagicSize bytes in
 * the image's initialised data, followed by the engine the runtime is
 * built on as one byte, its major and minor version as 10 * major +
 * minor (86 for Tcl 8.6, 90 for Tcl 9.0). The wrapping tool reads it
 * from a stub to know the engine it wraps for; the magic is the same for
 * every engine, so a tool of either engine reads the stubs of both.
 */
inline constexpr size_t Et_EngineMagicSize = 16;

/* The magic, read from the running image (the tool's search pattern). */
std::string Et_EngineMagic();

/*
 * The engine this program is built on, the one answer to that question:
 * the marker holds its code, the tool wraps for it by default and the
 * launcher loads records up to its limit.
 */
inline constexpr archive::Engine Et_OwnEngine = archive::EngineOfCode(
    TCL_MAJOR_VERSION * 10 + TCL_MINOR_VERSION);
static_assert(!Et_OwnEngine.version.empty(), "an engine of the table");

#endif /* STOWCASK_IMAGE_H */
