// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Putting a finished file in place: written beside its final name, forced to the disk, given
// the name in one step, and its folder forced to the disk after it. The window's commands and
// lkf commit their outputs through here; each call says which step failed, on which path, and
// the system's reason, so that each front end tells it in its own words.

#include <cstdint>
#include <functional>
#include <span>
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

// Fresh names for a file staged beside its destination, the form each front end has always
// used and stored files depend on: the window's hidden ".CDxxxxxx.part" (six of a-z and 0-9),
// which settling finds again by that pattern, with its stage note ".CDxxxxxx.note"; and lkf's
// ".lkf-xxxxxxxxxxxx.part" (twelve hex digits), which the window's lists never show either.
[[nodiscard]] std::string windowStagedName();
[[nodiscard]] std::string lkfStagedName();
// The stage note of a staged file: ".CDxxxxxx.part" -> ".CDxxxxxx.note".
[[nodiscard]] std::string stageNoteName(const std::string& staged);

// Claims a fresh name in folder (its text ending in its separator, or "" for the current one):
// make is asked to create the file at folder + name() exclusively and returns 0 or the errno of
// why not; a name already taken (EEXIST) is tried afresh, up to attempts times.
struct StagedName {
    std::string path;  // "" when none was claimed
    int error = 0;     // why not: make's errno, or EEXIST when every name tried was taken
    [[nodiscard]] bool ok() const { return error == 0; }
};
[[nodiscard]] StagedName claimStagedName(const std::string& folder,
                                         const std::function<std::string()>& name,
                                         const std::function<int(const std::string&)>& make,
                                         int attempts);

// One complete output of a batch under its staged name, as its front end holds it.
class BatchOutput {
  public:
    virtual ~BatchOutput() = default;
    // Which file system it is on; the outputs of one may be synced together.
    [[nodiscard]] virtual std::uint64_t fileSystem() const = 0;
    // Forces everything its file system holds to the disk in one go; false where that cannot be
    // relied on, or fails.
    virtual bool syncWithItsFileSystem() = 0;
    // Forces its own content to the disk: 0 or errno, the output discarded on failure.
    virtual int syncContent() = 0;
    // Gives it its final name, its folder left unsynced: 0 or errno, discarded on failure.
    virtual int takeName() = 0;
    // Wipes what must be wiped and removes it.
    virtual void discard() = 0;
};

// Commits the outputs of a batch: every output's content is on the disk before any takes its
// name, in the order given. The first output of a file system syncs that whole file system for
// all of them where it can be relied on (the first was opened first, so its sync reports every
// failure since); where it cannot, or it fails, which files a failure concerns is not known, so
// each output of that file system is synced on its own and only those that fail are lost. An
// output alone is synced on its own. Then each takes its name, and told hears its index and
// error (0: in place). stop is asked before each name: once it says so, nothing more takes a name,
// the rest are discarded and false is returned. Folders are left to the caller, to force once.
bool commitBatch(std::span<BatchOutput* const> outputs, const std::function<bool()>& stop,
                 const std::function<void(std::size_t index, int error)>& told);

}  // namespace pellix::core
