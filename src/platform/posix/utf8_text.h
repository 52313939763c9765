// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UTF-8, the text the Linux side speaks, as characters: one reader and one writer for the
// code-page tables and for what the Vietnamese keyboard would have typed.

#include <string>
#include <string_view>

namespace pellix::codepage {

// Well-formed UTF-8 only: a byte that starts no character (or a sequence cut short, too long, or
// naming a surrogate) is U+FFFD, and exact is set to false.
std::u32string fromUtf8Text(std::string_view s, bool& exact);
std::string toUtf8Text(const std::u32string& text);

}  // namespace pellix::codepage
