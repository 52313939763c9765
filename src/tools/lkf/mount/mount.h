// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// lkf mount: a secure folder as a read-only file system, through FUSE.

#include <string>

#include "src/tools/lkf/commands.h"

namespace lkf {

// Serves folder's containers at mountpoint until it is unmounted (fusermount3 -u) or the
// process is told to stop (SIGINT, SIGTERM, SIGHUP); in the background unless foreground.
int runMount(const std::string& folder, const std::string& mountpoint, bool foreground,
             const RunOptions& opt);

}  // namespace lkf
