/*
 * target.cpp --
 *
 *	The platform of an executable, read from its ELF or PE header.
 */

#include "archive/target.h"

#include "common/bytes.h"
#include "winres/winres.h"

#include <optional>
#include <string_view>

namespace archive {

// Matches an executable's header against the Platforms table and returns the entry, or nullptr
// when none fits. ELF is tried first from the leading bytes, then PE through ReadPeHeaders.
const Platform *ImagePlatform(io::ByteSource &source, int64_t fileSize)
{
    /* e_ident: magic, class (2: 64-bit), data (1: little-endian); e_machine. */
    char head[20];
    // A file too short for the ELF fields, or a failed read, still goes on to the PE attempt.
    if (fileSize >= static_cast<int64_t>(sizeof head)
        && source.Read(0, head, sizeof head)) {
        std::string_view elf(head, sizeof head);
        if (elf.substr(0, 4) == "\177ELF") {
            if (head[4] != 2 || head[5] != 1) {
                return nullptr;
            }
            // The ELF magic settles the format, so an unlisted machine ends in nullptr without
            // trying PE. e_machine fills bytes 18 and 19, the last of head.
            for (const Platform &p : Platforms) {
                if (p.format == ImageFormat::Elf
                    && p.machine == bytes::U16(elf, 18)) {
                    return &p;
                }
            }
            return nullptr;
        }
    }
    // The size is tested before the cast, which would turn a negative one into a huge unsigned
    // value.
    std::optional<winres::PeHeaders> pe = fileSize > 0 ? winres::ReadPeHeaders(
                                              source,
                                              static_cast<uint64_t>(fileSize))
                                                       : std::nullopt;
    if (!pe) {
        return nullptr;
    }
    uint16_t machine = bytes::U16(pe->head, pe->fileHeader);
    for (const Platform &p : Platforms) {
        if (p.format == ImageFormat::Pe && p.machine == machine) {
            return &p;
        }
    }
    return nullptr;
}

} // namespace archive
