// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The process-wide state through which the parts of the program hand each other the drive, the
// working password, the work file and a few flags. Plain variables, read and written directly.

#include <atomic>
#include <cstdint>
#include <string>

#include "src/platform/win_types.h"

namespace pellix {

inline constexpr std::size_t kReplyBufferSize = 528;
inline constexpr std::size_t kPassThroughBlockSize = 608;
inline constexpr std::size_t kWorkingPasswordSize = 17;  // 16 characters and the NUL
// The named mutex the program's entry takes and holds until the process ends; a second copy
// finds it and ends at once.
inline constexpr const char* kInstanceMutexName = "VornateSecurePellix";

struct DriveLetterArea {
    char letter;     // driveLetter
    char spare[3];   // the registry reads fill four bytes; these belong to no other member
};

extern DriveLetterArea driveLetterArea;
// The letter of the Pellix drive; 0 until found.
inline char& driveLetter = driveLetterArea.letter;

extern std::uint8_t encryptionOn;
extern char workingPassword[kWorkingPasswordSize];
extern std::string tempDir;
extern std::string tempFile;
extern std::uint8_t reportMismatch;
extern std::uint8_t newPasswordNeeded;
extern std::uint8_t* replyBuffer;

// Discovery state. The ASPI post routines write the flags from another thread; they are atomic
// bytes so that the polling thread sees them without a data race.
extern char deviceSerial[16];
extern std::atomic<std::uint8_t> deviceAccepted;
extern win::HANDLE deviceHandle;
extern std::atomic<std::uint8_t> inquiryPending;
extern std::atomic<std::uint8_t> commandDone;
extern std::atomic<std::uint8_t> commandFailed;
extern void* GetASPI32SupportInfo;
extern void* SendASPI32Command;
extern std::uint8_t passThroughBlock[kPassThroughBlockSize];

// Puts every member back to its start value; for tests, which run many program starts in one
// process.
void resetAppState();

}  // namespace pellix
