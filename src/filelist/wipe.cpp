// SPDX-License-Identifier: GPL-3.0-or-later
#include "wipe.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "crt.h"
#include "host.h"

namespace pellix {

WipeBlock obtainWipeBlock() {
    return WipeBlock(new (std::nothrow) unsigned char[kWipeBlockSize]);
}

int openForWipe(const std::string& path) {
    return crt::open(path, kWrite);
}

namespace {

constexpr std::uint64_t kReportEvery = 1 << 20;

// Writes count zero bytes at the file's position, going on after short writes. False when a
// write fails or stops moving.
bool writeZeros(int fd, const unsigned char* zeros, std::uint64_t count,
                const WipeProgress& progress) {
    const std::uint64_t total = count;
    std::uint64_t sinceReport = 0;
    while (count > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, kWipeBlockSize));
        std::int64_t moved = crt::write(fd, zeros, want);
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

WipeOutcome wipeFile(int fd, WipeBlock block, const std::string& path,
                     const WipeProgress& progress) {
    WipeOutcome outcome;
    std::memset(block.get(), 0, kWipeBlockSize);

    bool written = false;
    const std::int64_t length = crt::lseek(fd, 0, SEEK_END);
    if (length >= 0 && crt::lseek(fd, 0, SEEK_SET) == 0) {
        const std::uint64_t total = static_cast<std::uint64_t>(length);
        if (progress) progress(0, total);
        // An empty file gets its one write too, of 0 bytes.
        written = total == 0 ? crt::write(fd, block.get(), 0) == 0
                             : writeZeros(fd, block.get(), total, progress);
        if (progress) progress(total, total);
    }
    // Zeros that stay in a cache die with the file's deletion; they must reach the disk first.
    outcome.overwritten = written && crt::commit(fd) == 0;
    crt::close(fd);
    outcome.deleted = crt::remove(path) == 0;
    return outcome;
}

}  // namespace pellix
