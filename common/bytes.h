/*
 * bytes.h --
 *
 *	Little-endian numbers read from and written to byte strings, for
 *	every reader of binary headers (PE and ELF images, resources, icons).
 *	Readers expect the caller to have checked the bounds.
 */

#ifndef STOWCASK_COMMON_BYTES_H
#define STOWCASK_COMMON_BYTES_H

#include <cstdint>
#include <string>
#include <string_view>

namespace bytes {

inline uint16_t U16(std::string_view b, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at])
                                 | static_cast<uint8_t>(b[at + 1]) << 8);
}

inline uint32_t U32(std::string_view b, size_t at)
{
    return static_cast<uint32_t>(U16(b, at))
           | static_cast<uint32_t>(U16(b, at + 2)) << 16;
}

inline uint64_t U64(std::string_view b, size_t at)
{
    return static_cast<uint64_t>(U32(b, at))
           | static_cast<uint64_t>(U32(b, at + 4)) << 32;
}

inline void PutU16(std::string &out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

inline void PutU32(std::string &out, uint32_t v)
{
    PutU16(out, static_cast<uint16_t>(v & 0xffff));
    PutU16(out, static_cast<uint16_t>(v >> 16));
}

inline void SetU16(std::string &b, size_t at, uint16_t v)
{
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
}

inline void SetU32(std::string &b, size_t at, uint32_t v)
{
    SetU16(b, at, static_cast<uint16_t>(v & 0xffff));
    SetU16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

} // namespace bytes

#endif /* STOWCASK_COMMON_BYTES_H */
