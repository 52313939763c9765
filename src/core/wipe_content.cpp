// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/core/wipe_content.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pellix::core {

namespace {

constexpr std::uint64_t kReportEvery = 1 << 20;

// Writes count zero bytes at the file's position, going on after short writes. False when a
// write fails or stops moving.
bool writeZeros(HostFile& file, std::span<const unsigned char> zeros, std::uint64_t count,
                const WipeProgress& progress) {
    const std::uint64_t total = count;
    std::uint64_t sinceReport = 0;
    while (count > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
        const std::int64_t moved = file.write(zeros.data(), want);
        if (moved <= 0) return false;
        count -= static_cast<std::uint64_t>(moved);
        sinceReport += static_cast<std::uint64_t>(moved);
        if (progress && sinceReport >= kReportEvery) {
            sinceReport = 0;
            progress(total - count, total);
        }
    }
    return true;
}

}  // namespace

bool overwriteWithZeros(HostFile& file, std::span<unsigned char> block,
                        const WipeProgress& progress) {
    if (block.empty()) return false;
    std::memset(block.data(), 0, block.size());
    bool written = false;
    const std::int64_t length = file.seek(0, SEEK_END);
    if (length >= 0 && file.seek(0, SEEK_SET) == 0) {
        const auto total = static_cast<std::uint64_t>(length);
        if (progress) progress(0, total);
        // An empty file gets its one write too, of 0 bytes.
        written = total == 0 ? file.write(block.data(), 0) == 0
                             : writeZeros(file, block, total, progress);
        if (progress) progress(total, total);
    }
    // Zeros that stay in a cache die with the file's removal; they must reach the disk first.
    return file.sync() == 0 && written;
}

WipeOutcome wipeAndRemove(std::unique_ptr<HostFile> file, const std::string& path,
                          std::span<unsigned char> block, const WipeProgress& progress) {
    WipeOutcome outcome;
    if (file) outcome.overwritten = overwriteWithZeros(*file, block, progress);
    file.reset();
    outcome.deleted = host().remove(path) == 0;
    return outcome;
}

}  // namespace pellix::core
