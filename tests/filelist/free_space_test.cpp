// SPDX-License-Identifier: GPL-3.0-or-later
// The free-space text with the window's steps and the Encrypt command's.

#include "src/filelist/free_space.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    std::optional<std::uint64_t> bytes;
    const char* window;   // steps above 1024
    const char* encrypt;  // steps above 1023
};

TEST(FreeSpaceCaption, StepsThroughBytesKilobytesAndMegabytes) {
    const Case cases[] = {
        {0, "0B Available", "0B Available"},
        {1023, "1023B Available", "1023B Available"},
        {1024, "1024B Available", "1KB Available"},
        {1025, "1KB Available", "1KB Available"},
        {1048576, "1024KB Available", "1MB Available"},
        {1049600, "1MB Available", "1MB Available"},
        {67108864, "64MB Available", "64MB Available"},
        // The low 32 bits of these alone would say 0 bytes and 123 bytes.
        {4294967296ull, "4096MB Available", "4096MB Available"},
        {5ull * 1024 * 1024 * 1024 + 123, "5120MB Available", "5120MB Available"},
        // No unit above MB.
        {3ull << 40, "3145728MB Available", "3145728MB Available"},
        {std::nullopt, "Free space unknown", "Free space unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes ? std::to_string(*c.bytes) : "unmeasurable");
        EXPECT_EQ(freeSpaceCaption(c.bytes, kWindowUnitStep), c.window);
        EXPECT_EQ(freeSpaceCaption(c.bytes, kEncryptUnitStep), c.encrypt);
    }
}

}  // namespace
