/*
 * target.h --
 *
 *	The targets a wrapped executable can be made for: the platforms
 *	(operating system and processor, with the machine number their
 *	executable format names them by, and the executable suffix), the
 *	engines (the Tcl version a runtime embeds) and the file names of
 *	each engine's console and GUI runtimes. The one owner of these
 *	facts: the tool's stub selection, its usage text and --list read
 *	them from here (tool/targetcmd.cpp), and the platform of a runtime
 *	or wrapped file is read from its ELF or PE header, never from its
 *	name.
 */

#ifndef STOWCASK_ARCHIVE_TARGET_H
#define STOWCASK_ARCHIVE_TARGET_H

#include "archive/layout.h"
#include "common/bytesource.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace archive {

enum class ImageFormat { Elf, Pe };

struct Platform {
    std::string_view name; /* as -target names it */
    ImageFormat format;    /* ELF64 little-endian, or PE32+ */
    uint16_t machine;      /* ELF e_machine, or the PE file header's Machine */
    std::string_view suffix; /* of executables: "" or ".exe" */
    std::string_view what;   /* the machine, as the usage text names it */
};

inline constexpr std::array<Platform, 3> Platforms{{
    {"linux-x86_64", ImageFormat::Elf, 62 /* EM_X86_64 */, "", "ELF x86-64"},
    {"linux-aarch64", ImageFormat::Elf, 183 /* EM_AARCH64 */, "",
     "ELF AArch64"},
    {"windows-x86_64", ImageFormat::Pe, 0x8664 /* IMAGE_FILE_MACHINE_AMD64 */,
     ".exe", "PE x86-64"},
}};

struct Engine {
    std::string_view version; /* as -engine names it */
    std::string_view console; /* the console runtime, the tool's own file */
    std::string_view gui;     /* the GUI runtime (Tk) */
    unsigned char code;       /* in the engine marker: 10 * major + minor */
    /*
     * The largest payload of a script or binary record that the launcher
     * loads into its store. Tcl 8.6's store addresses a file by int, with
     * a NUL after it; Tcl 9's by Tcl_Size (64 bits), which holds any size
     * the record's field states. Package files are only located, never
     * loaded, and may always be as large as the field.
     */
    int64_t loadable;
};

inline constexpr std::array<Engine, 2> Engines{{
    {"8.6", "stowcasktclsh", "stowcaskwish", 86, INT32_MAX - 1},
    {"9.0", "stowcask9tclsh", "stowcask9wish", 90, MaxSize},
}};

/* The platform this program is built for. */
constexpr std::string_view OwnPlatformName()
{
#if defined(_WIN32)
    return "windows-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-x86_64";
#endif
}

/* The row of a platform or an engine by its name, or null. */
constexpr const Platform *FindPlatform(std::string_view name)
{
    for (const Platform &p : Platforms) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

constexpr const Engine *FindEngine(std::string_view version)
{
    for (const Engine &e : Engines) {
        if (e.version == version) {
            return &e;
        }
    }
    return nullptr;
}

/*
 * The same questions for checks at compile time, answered without a
 * pointer: the sanitized builds do not take an address's comparison with
 * null as a constant.
 */
constexpr bool KnowsPlatform(std::string_view name)
{
    for (const Platform &p : Platforms) {
        if (p.name == name) {
            return true;
        }
    }
    return false;
}

/* The engine's row, or an empty row for an engine of neither. */
constexpr Engine EngineRow(std::string_view version)
{
    for (const Engine &e : Engines) {
        if (e.version == version) {
            return e;
        }
    }
    return Engine{};
}

/* The engine of an engine marker's byte, or an empty row. */
constexpr Engine EngineOfCode(unsigned char code)
{
    for (const Engine &e : Engines) {
        if (e.code == code) {
            return e;
        }
    }
    return Engine{};
}

static_assert(KnowsPlatform(OwnPlatformName()));

/*
 * The platform an executable is for, from its header: an ELF64
 * little-endian file by its e_machine, a PE image by its file header's
 * Machine. Null for any other file, or a machine of neither table.
 */
const Platform *ImagePlatform(io::ByteSource &source, int64_t fileSize);

} // namespace archive

#endif /* STOWCASK_ARCHIVE_TARGET_H */
