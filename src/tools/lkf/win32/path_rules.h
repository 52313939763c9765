// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How Windows cuts and joins paths, and which names it cannot create: '\' and '/' both separate,
// a drive letter with its colon starts a path ("C:notes" is notes in C:'s current folder).

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/dbcs.h"

#include "src/tools/lkf/win32/windows_api.h"

namespace lkf::system {

inline constexpr std::string_view kSeparators = "\\/:";
inline constexpr char kSeparator = '\\';

// Paths are in the ANSI code page, where the second byte of a double-byte character may be
// 0x5C and is no separator then: "\x95\x5C" is one character of cp932.
inline unsigned pathCodePage() {
    return ::GetACP();
}

// Messages are in the ANSI code page too, and so are the names the -A calls take.
inline constexpr bool localNamesAreUtf8() {
    return false;
}

// One character of UTF-8 text as the ANSI code page has it, or as \uXXXX where it has none:
// never a look-alike the system would put in its place.
inline std::string shownCharacter(std::string_view utf8) {
    wchar_t wide[2] = {};
    int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                  static_cast<int>(utf8.size()), wide, 2);
    char bytes[8] = {};
    BOOL lost = FALSE;
    int m = n <= 0 ? 0
                   : ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, n, bytes,
                                           sizeof bytes, nullptr, &lost);
    if (m > 0 && !lost) return std::string(bytes, static_cast<std::size_t>(m));
    unsigned long code = n == 2 ? 0x10000 + ((static_cast<unsigned long>(wide[0]) - 0xD800) << 10) +
                                      (static_cast<unsigned long>(wide[1]) - 0xDC00)
                                : static_cast<unsigned long>(wide[0]);
    char escape[12];
    std::snprintf(escape, sizeof escape, code > 0xFFFF ? "\\U%08lX" : "\\u%04lX", code);
    return escape;
}

// A name's length as the file system counts it: in UTF-16 units, whatever its bytes in the
// ANSI code page.
inline constexpr const char* kNameUnits = "characters";
inline std::size_t nameLength(std::string_view name) {
    if (name.empty()) return 0;
    return static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0));
}

// The offset of the last separator of path, or npos.
inline std::size_t lastSeparator(std::string_view path) {
    return pellix::dbcs::findLastOf(pathCodePage(), path, kSeparators);
}

// How many bytes at the end of path are separators (a backslash or '/').
inline std::size_t separatorsAtEnd(std::string_view path) {
    return pellix::dbcs::countAtEnd(pathCodePage(), path, "\\/");
}

// Whether a name follows the folder without a separator between them: a bare drive ("C:") means
// its current folder, where "C:a.txt" is, not its root.
inline bool joinsWithoutSeparator(std::string_view folder) {
    return !folder.empty() && folder.back() == ':';
}

// The names Windows keeps for itself or cannot hold, which would open a device or fail.
inline std::optional<std::string> nameProblem(std::string_view name) {
    if (name.find_first_of("<>:\"/\\|?*") != std::string_view::npos)
        return "Windows does not allow any of < > : \" / \\ | ? * in a name";
    if (name.back() == '.' || name.back() == ' ')
        return "Windows does not allow a name to end with a dot or a space";
    // A device name stays one with any extension: "con.txt" is the console.
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (base == device) return "it is the name of a Windows device";
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
        base[3] >= '1' && base[3] <= '9')
        return "it is the name of a Windows device";
    return std::nullopt;
}

}  // namespace lkf::system
