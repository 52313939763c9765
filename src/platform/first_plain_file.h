// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Walks a folder's plain files as the program's listings do: the pattern "*.*", folders, hidden
// and system files left out, in the order the file system gives them.

#include <functional>
#include <optional>
#include <string>

namespace pellix {

// The full path of the first plain file in folder (ending in a backslash) for which accept
// says yes; nothing when none does or the folder cannot be read.
std::optional<std::string> firstPlainFile(const std::string& folder,
                                          const std::function<bool(const std::string& path)>& accept);

}  // namespace pellix
