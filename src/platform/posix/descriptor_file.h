// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file descriptor as the Host seam sees it; the folder host's file system (native_fs) and lkf's
// own host share it, each opening its files by its own rules.

#include <memory>

#include "src/platform/host.h"
#include "src/platform/native_fs.h"

namespace pellix::posix {

// Takes the descriptor over; the file closes it. Reads and writes go on through interruptions,
// and a write is whole or stops at the first failure. onFailure, when set, hears of every failed
// read, write and sync.
std::unique_ptr<HostFile> descriptorFile(int fd, native::FailureHook onFailure = {});

}  // namespace pellix::posix
