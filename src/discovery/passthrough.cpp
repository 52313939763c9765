// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/discovery/passthrough.h"

#include <cstring>

#include "src/startup/appstate.h"
#include "src/discovery/device_info.h"
#include "src/platform/windows_calls.h"
#include "src/platform/win_devices.h"

namespace pellix {

namespace {

constexpr win::DWORD kSenseOffset = 48;
constexpr win::BYTE kSenseLength = 24;
constexpr win::DWORD kDataOffset = 80;
constexpr win::DWORD kTimeOutSeconds = 2;
constexpr win::DWORD kInfoBlockLength = 528;
static_assert(kDataOffset + kInfoBlockLength == kPassThroughBlockSize);
static_assert(sizeof(win::SCSI_PASS_THROUGH) + 4 == kSenseOffset);
static_assert(kSenseOffset + kSenseLength + 8 == kDataOffset);

// Both requests use a 12-byte command block, the six-byte INQUIRY too.
constexpr win::BYTE kInquiryCdb[12] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr win::BYTE kVendorCdb[12] = {0x06, 0x05, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

bool passThrough(const win::BYTE (&cdb)[12], win::DWORD length) {
    std::memset(passThroughBlock, 0, sizeof passThroughBlock);
    win::SCSI_PASS_THROUGH header{};
    header.Length = sizeof header;
    header.ScsiStatus = 0;
    header.PathId = 0;
    header.TargetId = 1;
    header.Lun = 0;
    header.CdbLength = sizeof cdb;
    header.SenseInfoLength = kSenseLength;
    header.DataIn = win::SCSI_IOCTL_DATA_IN;
    header.DataTransferLength = length;
    header.TimeOutValue = kTimeOutSeconds;
    header.DataBufferOffset = kDataOffset;
    header.SenseInfoOffset = kSenseOffset;
    std::memcpy(header.Cdb, cdb, sizeof cdb);
    std::memcpy(passThroughBlock, &header, sizeof header);

    // The returned count and the SCSI status are not looked at: the call's result alone decides,
    // and a request that moved no data leaves the zero-filled data area as its reply.
    win::DWORD returned = 0;
    if (!win::DeviceIoControl(deviceHandle, win::IOCTL_SCSI_PASS_THROUGH, passThroughBlock,
                              sizeof header, passThroughBlock, kDataOffset + length, &returned,
                              nullptr))
        return false;
    std::memcpy(replyBuffer, passThroughBlock + kDataOffset, length);
    return true;
}

win::HANDLE openDrive(const char* path) {
    return win::CreateFileA(path, win::GENERIC_READ | win::GENERIC_WRITE,
                            win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                            win::OPEN_EXISTING, 0, nullptr);
}

win::DWORD refusedForRights = 0;

// What Windows answers when the user may not open the drive as a device or send it a request;
// an administrator's program has the rights.
bool lackOfRights(win::DWORD error) {
    return error == win::ERROR_ACCESS_DENIED || error == win::ERROR_PRIVILEGE_NOT_HELD;
}

// A refusal is noted only for a removable drive, as a Pellix drive is: Windows refuses a user
// without an administrator's rights the fixed system disk just the same, and naming that drive
// would tell of nothing the user is missing. Asked only once a refusal is seen, after its error
// was read.
void noteRefusal(char letter) {
    const char root[] = {letter, ':', '\\', '\0'};
    if (win::GetDriveTypeA(root) == win::DRIVE_REMOVABLE)
        refusedForRights |= 1u << (letter - 'A');
}

void closeDrive() {
    win::CloseHandle(deviceHandle);
    deviceHandle = nullptr;
}

}  // namespace

bool sendInquiry() {
    return passThrough(kInquiryCdb, kInquiryReplyLength);
}

bool sendVendorCommand() {
    return passThrough(kVendorCdb, kInfoBlockLength);
}

win::DWORD drivesRefusedForRights() {
    return refusedForRights;
}

char discoverByPassThrough() {
    refusedForRights = 0;
    win::DWORD drives = win::GetLogicalDrives();
    // A: and B: are floppy letters and never probed.
    for (int i = 2; i <= 25; ++i) {
        if (!(drives & (1u << i))) continue;
        char letter = static_cast<char>('A' + i);
        char path[] = "\\\\.\\C:";
        path[4] = letter;
        // A drive that is busy a moment (another program probing it) gets one more try.
        // A refusal for lack of rights counts only when the second try does not open it either.
        bool deniedFirst = false;
        deviceHandle = openDrive(path);
        if (deviceHandle == win::INVALID_HANDLE_VALUE) {
            deniedFirst = lackOfRights(win::GetLastError());
            deviceHandle = openDrive(path);
        }
        if (deviceHandle == win::INVALID_HANDLE_VALUE) {
            if (deniedFirst || lackOfRights(win::GetLastError())) noteRefusal(letter);
            deviceHandle = nullptr;
            continue;
        }
        // A request's own error is read before closing the handle sets another.
        if (!sendInquiry()) {
            if (lackOfRights(win::GetLastError())) noteRefusal(letter);
            closeDrive();
            continue;
        }
        if (!isPellixInquiry(replyBuffer)) {
            closeDrive();
            continue;
        }
        bool answered = sendVendorCommand();
        if (!answered && lackOfRights(win::GetLastError())) noteRefusal(letter);
        closeDrive();
        if (!answered) continue;
        if (DeviceInfoBlock::from(replyBuffer).hasPellixIds()) return letter;
    }
    return 0;
}

}  // namespace pellix
