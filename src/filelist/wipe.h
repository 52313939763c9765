// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wiping a file that holds plain data before it is deleted: its whole length is overwritten once
// with zero bytes, the zeros are forced to the disk, and only then is the file deleted.
// Containers are never wiped.
//
// The two callers take the steps in different orders and say different things when one fails
// (the Encrypt command opens the file first, the Decrypt command obtains the block first), so
// the steps are offered one by one:
//
//     WipeBlock block = obtainWipeBlock();         // null: the heap refused it
//     int fd = openForWipe(path);                  // -1: missing, read-only or locked
//     WipeOutcome done = wipeFile(fd, std::move(block), path);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "src/core/wipe_content.h"

namespace pellix {

inline constexpr std::size_t kWipeBlockSize = 4096;

// The working block of one wipe: kWipeBlockSize bytes from the heap. Whatever the file's
// length, this is all the memory a wipe needs; it never reads the file.
using WipeBlock = std::unique_ptr<unsigned char[]>;

// Null when the heap cannot give the block.
[[nodiscard]] WipeBlock obtainWipeBlock();

// Opens an existing file for writing, without creating or truncating it. -1 when it does not
// exist or cannot be written (read-only, locked).
[[nodiscard]] int openForWipe(const std::string& path);

using core::WipeOutcome;

using core::WipeProgress;
// core::wipeAndRemove on the open file, in writes of the block's size; the block is released
// at the end. progress, when given, hears the bytes overwritten and the length.
WipeOutcome wipeFile(int fd, WipeBlock block, const std::string& path,
                     const WipeProgress& progress = {});

}  // namespace pellix
