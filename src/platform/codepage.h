// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The ANSI code page: which one a PC has, and the conversion between its bytes and text.
//
// Every string of the program is a byte string in the PC's ANSI code page, as in the Windows
// program, so a container written on a Cyrillic system and one written here hold the same
// bytes. Text (UTF-8) exists only at the edges: host file names, what the GUI shows and takes,
// and the container tool's command line. Those edges convert through here and nowhere else.

#include <optional>
#include <string>
#include <string_view>

namespace pellix::codepage {

// Not a real ANSI code page: names and passwords taken as their bytes, for containers that a
// program storing UTF-8 wrote.
inline constexpr unsigned kUtf8 = 65001;
inline constexpr unsigned kWestern = 1252;
inline constexpr unsigned kVietnamese = 1258;

// The code page Windows uses for the language of a POSIX locale name ("ru_RU.UTF-8",
// "ja_JP", "sr_RS@latin"); 1252 for any language it does not single out, and for "C"/"POSIX".
[[nodiscard]] unsigned forLocale(std::string_view locale);

// "1251", "cp1251", "CP1251", "windows-1251", "utf-8", "utf8", "65001"; nothing when the text
// names no code page that can be converted here.
[[nodiscard]] std::optional<unsigned> parse(std::string_view text);

// This machine's code page: PELLIXLOCK_CODEPAGE when it is set and names one, otherwise the
// language of the first of LC_ALL, LC_CTYPE and LANG that is set and not empty. A setting that
// names no usable code page is ignored, not fatal, so that the program still starts.
[[nodiscard]] unsigned fromEnvironment();

// True when text in this code page can be converted on this machine.
[[nodiscard]] bool supported(unsigned cp);

// "cp1252", "utf-8": how a code page is named in messages.
[[nodiscard]] std::string name(unsigned cp);

struct Converted {
    std::string bytes;
    // False when something had no counterpart: a character the code page cannot hold (taken as
    // '?', as Windows' own conversion does), or code-page bytes that form no character (taken as
    // U+FFFD when turned into text).
    bool exact = true;
};

// Code-page bytes -> UTF-8 text.
[[nodiscard]] Converted toUtf8(unsigned cp, std::string_view bytes);
// UTF-8 text -> code-page bytes.
[[nodiscard]] Converted fromUtf8(unsigned cp, std::string_view text);

// A password typed on this machine's keyboard -> code-page bytes: the bytes the same letters give
// when typed on Windows. For cp1258 that is not what fromUtf8 gives a composed letter: Windows'
// Vietnamese keyboard types a tone as a combining mark after its letter ("a" + U+0300, 61 CC,
// never the E0 that cp1258 also has for à), so a toned letter typed here is taken apart the same
// way first. On Windows the keyboard has done it already: there this is fromUtf8.
[[nodiscard]] Converted fromTypedUtf8(unsigned cp, std::string_view text);

// Between code-page bytes and text in a named character set of this machine (the locale's
// encoding for the container tool). Same rules as above; a character set the system does not
// know converts nothing and is not exact.
[[nodiscard]] Converted toCharset(unsigned cp, std::string_view bytes, const std::string& charset);
[[nodiscard]] Converted fromCharset(unsigned cp, std::string_view text, const std::string& charset);

}  // namespace pellix::codepage
