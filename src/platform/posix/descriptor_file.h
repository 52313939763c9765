// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file descriptor as the Host seam sees it; the folder host's file system (native_fs) and lkf's
// own host share it, each opening its files by its own rules.

#include <memory>

#include "src/platform/host.h"

namespace pellix::posix {

// Takes the descriptor over; the file closes it. Reads and writes go on through interruptions,
// and a write is whole or stops at the first failure, errno as the failed call left it.
std::unique_ptr<HostFile> descriptorFile(int fd);
// The same on a descriptor that its owner keeps open and closes: the file leaves it open.
std::unique_ptr<HostFile> borrowedDescriptorFile(int fd);

}  // namespace pellix::posix
