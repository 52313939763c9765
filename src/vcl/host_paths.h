// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Program paths as the file controls and SysUtils see them, on the process's host.

#include <optional>
#include <string>

namespace vcl::detail {

// The process's current drive: the drive a folder list last moved to, else C: when the host has
// it, else the host's first drive; 0 when it has none.
char currentDrive();
void setCurrentDrive(char letter);

// "E:\" for 'e'.
std::string rootOf(char drive);

// Why a path is not a usable folder, as a Windows error number, or 0 when it is one.
int folderError(const std::string& path);

// The full normalised path of `path` (see filectrl.h), taken relative to `base` when it has no
// drive; nothing when the text cannot be a path.
std::optional<std::string> fullPath(const std::string& path, const std::string& base);

}  // namespace vcl::detail
