// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What Windows' own Vietnamese keyboard layout would have typed for a text typed here.

#include <string>
#include <string_view>

namespace pellix::codepage {

// The layout (KBDVNTC) has keys for ă â ê ô ơ ư đ and types each of the five tones as a combining
// mark after its letter (U+0300, U+0309, U+0303, U+0301, U+0323), the very marks cp1258 holds; it
// has no key for a toned letter. Input methods here give the toned letter composed (ầ), or fully
// decomposed (a + U+0302 + U+0300). Both become the letter as the layout has it, then its tone
// mark: â + U+0300. Everything else, and UTF-8 that is not well formed, is left as it is.
[[nodiscard]] std::string asVietnameseKeyboardTypes(std::string_view utf8);

}  // namespace pellix::codepage
