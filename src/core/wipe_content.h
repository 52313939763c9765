// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wiping plain data before its file goes: the whole length is overwritten once with zero bytes,
// the zeros are forced to the disk, and only then is the name removed. The window's commands and
// lkf's partial outputs wipe through here; each front end says what it likes about the outcome.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "src/platform/host.h"

namespace pellix::core {

// Hears the bytes overwritten and the length: at the start, after every MiB or so, and at the
// end. A wipe cannot be stopped.
using WipeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Overwrites the open file from offset 0 to its length as it is now with zeros, in writes of at
// most block's size (the last one cut to what remains; an empty file gets one write of 0 bytes),
// never truncating or extending it, then forces the data to the disk. block is the working
// memory, zeroed here. A write that falls short is continued where it stopped. True when every
// byte was written and the flush succeeded; the zeros that landed stay either way.
[[nodiscard]] bool overwriteWithZeros(HostFile& file, std::span<unsigned char> block,
                                      const WipeProgress& progress = {});

struct WipeOutcome {
    bool overwritten = false;  // every byte was written with zero and forced to the disk
    bool deleted = false;
};

// overwriteWithZeros, then the file is closed and its path removed through the host. When a
// write or the flush fails the file is removed all the same: the caller wants it gone.
WipeOutcome wipeAndRemove(std::unique_ptr<HostFile> file, const std::string& path,
                          std::span<unsigned char> block, const WipeProgress& progress = {});

}  // namespace pellix::core
