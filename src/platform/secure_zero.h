// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Zeros memory that held key material or plain text, in a way the compiler may not drop as a
// dead store: the call goes through a volatile pointer, so it cannot be seen to be memset.

#include <cstddef>
#include <cstring>

namespace pellix {

inline void secureZero(void* data, std::size_t size) {
    static void* (*const volatile zero)(void*, int, std::size_t) = std::memset;
    if (data && size) zero(data, 0, size);
}

}  // namespace pellix
