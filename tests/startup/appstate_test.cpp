// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/startup/appstate.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pellix {
namespace {

// Checked before anything writes the state, so this sees the start values of the process.
TEST(AppState, StartValues) {
    EXPECT_EQ(reportMismatch, 1);
    EXPECT_EQ(newPasswordNeeded, 0);
    EXPECT_EQ(encryptionOn, 0);
    EXPECT_EQ(driveLetter, 0);
    EXPECT_STREQ(workingPassword, "");
    EXPECT_TRUE(tempDir.empty());
    EXPECT_TRUE(tempFile.empty());
    EXPECT_EQ(replyBuffer, nullptr);
    EXPECT_STREQ(deviceSerial, "");
    EXPECT_EQ(deviceAccepted, 0);
    static const std::uint8_t zero[kPassThroughBlockSize] = {};
    EXPECT_EQ(std::memcmp(passThroughBlock, zero, sizeof zero), 0);
}

TEST(AppState, DriveLetterIsTheFirstByteOfItsFourByteArea) {
    EXPECT_EQ(sizeof(DriveLetterArea), 4u);
    EXPECT_EQ(static_cast<void*>(&driveLetter), static_cast<void*>(&driveLetterArea));
    driveLetter = 'E';
    resetAppState();
    EXPECT_EQ(driveLetter, 0);
    EXPECT_EQ(reportMismatch, 1);
}

}  // namespace
}  // namespace pellix
