#pragma once
// How Windows cuts and joins paths, and which names it cannot create: '\' and '/' both separate,
// a drive letter with its colon starts a path ("C:notes" is notes in C:'s current folder).

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "dbcs.h"

#include "windows_api.h"

namespace lkf::system {

inline constexpr std::string_view kSeparators = "\\/:";
inline constexpr char kSeparator = '\\';

// Paths are in the ANSI code page, where the second byte of a double-byte character may be
// 0x5C and is no separator then: "\x95\x5C" is one character of cp932.
inline unsigned pathCodePage() {
    return ::GetACP();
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
