// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How paths of this system are cut and joined, and which names it cannot create.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lkf::system {

inline constexpr std::string_view kSeparators = "/";
inline constexpr char kSeparator = '/';

// Messages and file names here are in the locale's encoding, UTF-8 in all but old setups.
inline constexpr bool localNamesAreUtf8() {
    return true;
}
inline std::string shownCharacter(std::string_view utf8) {
    return std::string(utf8);
}
inline unsigned pathCodePage() {
    return 65001;
}

// A name's length as the file system counts it.
inline constexpr const char* kNameUnits = "bytes";
inline std::size_t nameLength(std::string_view name) {
    return name.size();
}

// File names here are UTF-8, in which no byte of a longer character is an ASCII one.
inline std::size_t lastSeparator(std::string_view path) {
    return path.rfind('/');
}

// How many bytes at the end of path are separators: "out//" ends in two.
inline std::size_t separatorsAtEnd(std::string_view path) {
    std::size_t n = 0;
    while (n < path.size() && path[path.size() - 1 - n] == '/') ++n;
    return n;
}

// Whether a name follows the folder without a separator between them; never here.
inline bool joinsWithoutSeparator(std::string_view) {
    return false;
}

// Every byte but '/' and NUL may be in a name here; those are refused before this is asked.
inline std::optional<std::string> nameProblem(std::string_view) {
    return std::nullopt;
}

}  // namespace lkf::system
