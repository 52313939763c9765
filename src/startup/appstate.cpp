// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/startup/appstate.h"

#include <cstring>

namespace pellix {

// Defines the shared variables with their start values, and a reset that assigns the same values
// again, so a changed initializer must be changed in both places.
DriveLetterArea driveLetterArea{};
std::uint8_t encryptionOn = 0;
char workingPassword[kWorkingPasswordSize] = {};
std::string tempDir;
std::string tempFile;
std::uint8_t reportMismatch = 1;
std::uint8_t newPasswordNeeded = 0;
std::uint8_t* replyBuffer = nullptr;

char deviceSerial[16] = {};
std::atomic<std::uint8_t> deviceAccepted{0};
win::HANDLE deviceHandle = nullptr;
std::atomic<std::uint8_t> inquiryPending{0};
std::atomic<std::uint8_t> commandDone{0};
std::atomic<std::uint8_t> commandFailed{0};
void* GetASPI32SupportInfo = nullptr;
void* SendASPI32Command = nullptr;
std::uint8_t passThroughBlock[kPassThroughBlockSize] = {};

void resetAppState() {
    // Also zeroes the spare bytes; driveLetter stays bound to this same object and reads 0
    // afterwards.
    driveLetterArea = {};
    encryptionOn = 0;
    std::memset(workingPassword, 0, sizeof workingPassword);
    tempDir.clear();
    tempFile.clear();
    // The one flag whose start value is 1, not 0.
    reportMismatch = 1;
    newPasswordNeeded = 0;
    // Drops the pointer only; nothing is freed here.
    replyBuffer = nullptr;
    std::memset(deviceSerial, 0, sizeof deviceSerial);
    // Each atomic store stands alone, so the reset as a whole is not atomic towards another
    // thread.
    deviceAccepted = 0;
    deviceHandle = nullptr;
    inquiryPending = 0;
    commandDone = 0;
    commandFailed = 0;
    GetASPI32SupportInfo = nullptr;
    SendASPI32Command = nullptr;
    std::memset(passThroughBlock, 0, sizeof passThroughBlock);
}

}  // namespace pellix
