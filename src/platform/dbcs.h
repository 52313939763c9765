// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the characters of an ANSI string begin. In the double-byte code pages (932 Japanese, 936
// simplified Chinese, 949 Korean, 950 traditional Chinese) a lead byte starts a character of two
// bytes, and the second may be any of 0x40 to 0xFE: 0x5C, the byte of '\', among them (cp932's
// 表 is 95 5C). A path is therefore cut or joined only at a '\', '/' or ':' that stands as a
// character of its own, which only a walk from the start of the string can tell; every place
// that cuts or joins a program path, a host path on Windows or a stored name goes through here.

#include <cstddef>
#include <string>
#include <string_view>

namespace pellix::dbcs {

inline constexpr std::size_t npos = std::string_view::npos;

// Whether b starts a two-byte character in code page cp: the lead byte ranges Windows gives
// for it (IsDBCSLeadByteEx). Single-byte code pages and UTF-8 have none.
[[nodiscard]] bool isLeadByte(unsigned cp, unsigned char b);

// Whether cp has two-byte characters at all.
[[nodiscard]] bool isDoubleByte(unsigned cp);

// The offset of the first character of text at or after `from` (a character boundary) that is
// one of the single-byte characters in `set`; npos when there is none.
[[nodiscard]] std::size_t findFirstOf(unsigned cp, std::string_view text, std::string_view set,
                                      std::size_t from = 0);

// The offset of the last character of text that is one of `set`; npos when there is none.
[[nodiscard]] std::size_t findLastOf(unsigned cp, std::string_view text, std::string_view set);

// How many characters at the end of text are of `set` ("out\\\\" ends in two backslashes;
// cp932's "\x95\x5C" in none).
[[nodiscard]] std::size_t countAtEnd(unsigned cp, std::string_view text, std::string_view set);

// Whether the last character of text is one of `set`.
[[nodiscard]] inline bool endsWithOneOf(unsigned cp, std::string_view text, std::string_view set) {
    return countAtEnd(cp, text, set) > 0;
}

// What follows the last of `set` in text (all of it when there is none).
[[nodiscard]] inline std::string_view afterLastOf(unsigned cp, std::string_view text,
                                                  std::string_view set) {
    std::size_t cut = findLastOf(cp, text, set);
    return cut == npos ? text : text.substr(cut + 1);
}

// folder + '\' + name, with no second backslash when the folder already ends in one.
[[nodiscard]] std::string joinPath(unsigned cp, std::string_view folder, std::string_view name);

}  // namespace pellix::dbcs
