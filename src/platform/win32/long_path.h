// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Paths beyond MAX_PATH. The -A calls take at most 259 characters; the -W calls take up to 32767
// when the path is given in its "\\?\" form, which is a full path with backslashes only and no
// "." or ".." in it. A program path is in the ANSI code page, as the -A calls would take it. No
// Windows header here, so that the program's own Windows types can stand beside it.

#include <string>
#include <string_view>

namespace pellix::win32 {

// Names of one component are never longer than this many UTF-16 units, on NTFS and FAT alike.
inline constexpr std::size_t kLongestName = 255;
// And a whole path, in its "\\?\" form.
inline constexpr std::size_t kLongestPath = 32767;

// The path for a -W call: as it is while short, otherwise the "\\?\" form of its full path
// ("\\?\UNC\server\share\..." for a network path). Device paths ("\\.\E:") and paths already in
// that form stay as they are.
[[nodiscard]] std::wstring systemPath(const std::wstring& path);
// The same for a path in the ANSI code page.
[[nodiscard]] std::wstring systemPath(std::string_view ansiPath);

// Whether Windows cannot take the path at all, in any form: one of its components has more than
// 255 characters, or the whole more than 32767.
[[nodiscard]] bool pathTooLong(const std::wstring& path);
[[nodiscard]] bool pathTooLong(std::string_view ansiPath);

}  // namespace pellix::win32
