// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/filelist/free_space.h"

#include <cctype>

#include "src/startup/appstate.h"
#include "src/vcl/sysutils.h"

std::string freeSpaceCaption(std::optional<std::uint64_t> bytes, std::uint64_t stepAbove) {
    if (!bytes) return kFreeSpaceUnknown;
    // The whole 64-bit count: drives hold far more than the 4 GiB a 32-bit count can say.
    std::uint64_t n = *bytes;
    const char* unit = "B";
    if (n > stepAbove) {
        unit = "KB";
        n /= 1024;
        if (n > stepAbove) {
            unit = "MB";
            n /= 1024;
        }
    }
    return std::to_string(n) + unit + " Available";
}

std::optional<std::uint64_t> pellixFreeSpace() {
    unsigned char letter =
        static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(pellix::driveLetter)));
    // DiskFree's drive 0 is the current drive, which is not the one asked about.
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    std::int64_t free = vcl::DiskFree(static_cast<std::uint8_t>(letter - 'A' + 1));
    if (free < 0) return std::nullopt;
    return static_cast<std::uint64_t>(free);
}
