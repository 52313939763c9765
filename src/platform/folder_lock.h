// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One writer at a time in a folder. Every program that writes into a folder of the user's (the
// window on the secure folder and on the folder it decrypts into, lkf on the folder it encrypts,
// decrypts or rekeys into) first takes that folder's lock, an advisory lock on a hidden lock file
// in it that every process respects, whichever program it is. A second writer waits a little,
// then says who holds the folder and does nothing there. Work files found in a folder while its
// lock is held belong to no live writer, which is what lets a writer settle what a dead one left.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/host.h"

namespace pellix {

// The lock file. Hidden, and left out of every listing: it is neither a container nor a plain
// file, and holds nothing but who holds the lock.
inline constexpr std::string_view kFolderLockName = ".pellixlock.lock";

bool isFolderLockName(std::string_view name);
// The window's work files in the folders it writes: a container staged on its way to its name,
// its note, a decrypted file on its way to its name (".CDxxxxxx.part", ".CDxxxxxx.note").
bool isWindowWorkName(std::string_view name);
// Any name the programs give a file of their own that they keep in a folder they write for a
// while: the lock file, the window's work files, and lkf's outputs on their way to their names
// (".lkf-" + 12 hexadecimal digits + ".part"), the record of a change of password under way.
// None is a file of the user's.
bool isProgramWorkName(std::string_view name);

// How long a second writer waits for the folder before it gives up.
inline constexpr std::chrono::milliseconds kFolderLockPatience{2000};

struct FolderLockHolder {
    std::string program;  // as it named itself, printable ASCII only
    std::uint64_t process = 0;
};

// What the lock file says for a holder, and what a lock file's text tells of its holder (nothing
// when it tells nothing that can be read).
std::string folderLockText(std::string_view program, std::uint64_t process);
std::optional<FolderLockHolder> parseFolderLockText(std::string_view text);

struct FolderLockResult {
    std::unique_ptr<HostFolderLock> lock;  // held until it goes
    // Another process held the folder all the while; holder then says who: "lkf (process
    // 1234)", or "another program" when its lock file does not tell.
    bool busy = false;
    std::string holder;
    // Neither held nor busy: the errno of why the lock file could not be had (a folder that is
    // missing or read-only, a file system without locks). Nobody can hold such a folder either;
    // the work goes on, and its own writes there fail with their own reasons.
    int error = 0;
};

// Takes the lock on folder (a program path) for this process, which calls itself program,
// waiting up to patience while another process holds it.
FolderLockResult lockFolder(std::string_view folder, std::string_view program,
                            std::chrono::milliseconds patience = kFolderLockPatience);

}  // namespace pellix
