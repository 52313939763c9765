// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The name a container stores, as the name of a file written here. The window and lkf ask this
// and nothing else, so that a name one of them refuses the other never writes.
//
// A stored name is bytes of the code page it was written in. Containers of this program hold a
// bare file name, but a damaged or hostile one may hold a path ("..\..\evil.txt", "C:\x\a.txt"),
// bytes that rewrite a terminal, or nothing usable at all. Only its last component is ever used,
// cut at a '\', '/' or ':' that is a character of its own in the code page (cp932's 表 is 95 5C:
// the 5C is no backslash there).

#include <cstddef>
#include <string>
#include <string_view>

namespace pellix {
class Host;
}

namespace pellix::core {

// Stored names of this many bytes or more are no names the program writes.
inline constexpr std::size_t kLongestStoredName = 511;

// The separators of a Windows path: what a stored name and a program path are cut at.
inline constexpr std::string_view kPathSeparators = "\\/:";

// What follows the last of separators in path, walked as characters of code page codePage (all
// of path when it holds none). Program paths and stored names use kPathSeparators; a path of
// another system passes its own ("/" on Linux).
[[nodiscard]] std::string lastComponent(unsigned codePage, std::string_view path,
                                        std::string_view separators = kPathSeparators);

// Why a stored name cannot be the name of a file here, in the order they are looked for.
enum class NameRefusal {
    None,
    Empty,          // nothing follows the last separator
    DotsOnly,       // "." and ".." reach the folder itself or the one above it
    TooLong,        // kLongestStoredName bytes or more
    HoldsNul,       // no system takes it; a C string would cut it short
    HoldsControl,   // legal on Linux, but it rewrites a terminal or breaks a listing's lines
    NotUsableHere,  // the host cannot name a file so (no text of its code page, Windows' rules)
    TooLongHere,    // the folder and the name are longer than the host takes
};

// The refusal in a few words, to follow "cannot be used as a file name": "it is empty".
[[nodiscard]] const char* refusalText(NameRefusal refusal);

struct StoredFileName {
    std::string name;  // the last component, in the stored code page; "" when refused
    bool cut = false;  // the stored name held a path, of which only the last part counts
    NameRefusal refusal = NameRefusal::None;
    [[nodiscard]] bool usable() const { return refusal == NameRefusal::None; }
};

// The rules every system shares: the last component of stored, and whether it can be a file
// name at all. The name is not converted: that, and what the destination takes, are the
// caller's next step (storedNameIn for a program folder of the host).
[[nodiscard]] StoredFileName storedNameAsFileName(unsigned codePage, std::string_view stored);

// The same for a file in folder (a program path ending in a separator) on host, whose code page
// the name is in: also whether the host can name such a file, and take folder + name as a path.
[[nodiscard]] StoredFileName storedNameIn(Host& host, std::string_view stored,
                                          std::string_view folder);

}  // namespace pellix::core
