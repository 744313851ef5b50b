#pragma once

#include <cstdint>

namespace orvel::littleEndian
{

// Fields of the file formats read (RIFF, SoundFont): little-endian whatever
// the machine, read a byte at a time.

inline uint16_t u16 (const uint8_t* p) noexcept
{
    return (uint16_t) (p[0] | (p[1] << 8));
}

inline uint32_t u32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

} // namespace orvel::littleEndian
