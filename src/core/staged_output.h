// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Putting a finished file in place: written beside its final name, forced to the disk, given
// the name in one step, and its folder forced to the disk after it. The window's commands and
// lkf commit their outputs through here; each call says which step failed, on which path, and
// the system's reason, so that each front end tells it in its own words.

#include <string>

namespace pellix::core {

enum class StageStep {
    None,        // nothing failed
    Open,        // the file could not be opened to force it to the disk
    Sync,        // its data could not be forced to the disk
    Rename,      // it could not take its name
    SyncFolder,  // the name it took could not be forced to the disk
};

struct StageResult {
    StageStep failedAt = StageStep::None;
    std::string path;  // the file or folder of the failing step
    int error = 0;     // errno of the failure
    [[nodiscard]] bool ok() const { return failedAt == StageStep::None; }
    explicit operator bool() const { return ok(); }
    // The system's words for error ("No space left on device").
    [[nodiscard]] std::string reason() const;
};

// Forces a file's data to the disk (opened for writing: Windows flushes only through such a
// handle).
[[nodiscard]] StageResult syncFile(const std::string& path);

// Forces a folder's entries to the disk, so that a name just taken survives a power loss or a
// pulled stick. A file system that has no such flush for a folder gets its whole flush instead.
[[nodiscard]] StageResult syncFolder(const std::string& folder);

// Moves a complete file to its final name in one step. Replacing, it takes the place of the file
// there (or of none, if that one has gone meanwhile), a regular file or a link only, and never a
// read-only one, as on Windows; not replacing, it never replaces anything, so a file that
// appeared meanwhile is not clobbered (EEXIST). On failure the file stays where it was.
[[nodiscard]] StageResult commitName(const std::string& from, const std::string& to,
                                     bool replacing);

// Makes a file that has just taken its final name durable: its data, then the entries of its
// folder. Only then may the other copy of it (the plain file, the container) go.
[[nodiscard]] StageResult makeDurable(const std::string& path, const std::string& folder);

}  // namespace pellix::core
