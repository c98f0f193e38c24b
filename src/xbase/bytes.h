// Little-endian numbers in the engine's files.
#pragma once

#include <cstdint>

namespace zq::xbase {

// The casts keep the low 16 bits of n and drop the rest: 0x12345 is stored as 45 23.
inline void Put16(std::uint8_t* p, std::uint32_t n) {
    p[0] = static_cast<std::uint8_t>(n);
    p[1] = static_cast<std::uint8_t>(n >> 8);
}

// Written byte by byte, so p needs no alignment and the host's byte order does not matter.
inline void Put32(std::uint8_t* p, std::uint32_t n) {
    Put16(p, n & 0xFFFFu);
    Put16(p + 2, n >> 16);
}

inline std::uint32_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

inline std::uint32_t Get32(const std::uint8_t* p) {
    return Get16(p) | (Get16(p + 2) << 16);
}

} // namespace zq::xbase
