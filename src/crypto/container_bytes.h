// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Byte-level helpers shared by the container reader and the engine.

#include <cstdint>
#include <cstring>

#include "src/crypto/engine.h"

namespace pellix::format {

// Turns header length fields into little-endian bytes and back one byte at a time, so host byte
// order and alignment don't matter; nothing here checks that the caller's buffer is long enough.
inline std::uint32_t getLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// 0x00000102 is stored as 02 01 00 00; each cast keeps only the low eight bits.
inline void putLe32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline bool isMagic(const unsigned char* p) {
    return std::memcmp(p, kContainerMagic, sizeof kContainerMagic) == 0;
}

// Four characters with no terminating zero, so it must be copied by size, not as a string.
inline constexpr char kFormatVersion[4] = {'0', '1', '0', '0'};

}  // namespace pellix::format
