// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/discovery/portdriver.h"

#include <cstring>

#include "src/startup/appstate.h"
#include "src/discovery/device_info.h"
#include "src/platform/windows_calls.h"
#include "src/platform/win_devices.h"

namespace pellix {

namespace {

constexpr char kPortDriverPath[] = "\\\\.\\TVQMXPRT";
constexpr char kKeyPrefix[] =
    "Enum\\SCSI\\________USB_DISK_DRIVER_0\\TVQMXBUS&DISK&0000USB&VID_0D7A&PID_8888&";
constexpr char kLetterValue[] = "CurrentDriveLetterAssignment";

void storeLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

int askUser(const char* text) {
    return win::MessageBoxA(nullptr, text, "Info", win::MB_OKCANCEL);
}

bool isOpen(win::HANDLE h) {
    return h != nullptr && h != win::INVALID_HANDLE_VALUE;
}

}  // namespace

std::string portDriverKey() {
    return std::string(kKeyPrefix) + deviceSerial + "00";
}

int openPortDriver() {
    // The driver admits one handle at a time: the handle of an earlier attempt would keep this
    // one out.
    if (isOpen(deviceHandle)) win::CloseHandle(deviceHandle);
    deviceHandle =
        win::CreateFileA(kPortDriverPath, win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                         win::OPEN_EXISTING, win::FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (deviceHandle != win::INVALID_HANDLE_VALUE) return 0;
    return askUser("Please plug in Pellix!");
}

bool readInfoBlock(std::uint8_t* buffer, std::uint32_t requestCode, std::uint16_t blocks) {
    std::uint8_t record[portdriver::kRecordSize] = {};
    storeLe32(record + portdriver::kRecordVersionOffset, 1);
    storeLe32(record + portdriver::kRecordCodeOffset, requestCode);
    storeLe32(record + portdriver::kRecordBlocksOffset, blocks);
    // The driver is told the buffer's address as well; a 32-bit field holds all of it on the
    // Windows the driver runs on.
    storeLe32(record + portdriver::kRecordBufferOffset,
              static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer)));
    win::DWORD returned = 0;
    return win::DeviceIoControl(deviceHandle, portdriver::kControlCode, record, sizeof record,
                                buffer, static_cast<win::DWORD>(blocks * portdriver::kBlockSize),
                                &returned, nullptr) != 0;
}

bool discoverByPortDriver() {
    deviceAccepted = 0;
    if (int answer = openPortDriver()) return answer == win::IDCANCEL;

    // The result is not needed: a failed request leaves replyBuffer as it was, and that never
    // carries the ids (zero at first, a refused reply later).
    readInfoBlock(replyBuffer, portdriver::kReadInfoBlock, 1);
    if (!DeviceInfoBlock::from(replyBuffer).hasPellixIds())
        return askUser("Pellix: Please make sure Pellix is attached!") == win::IDCANCEL;

    deviceAccepted = 1;
    copySerial();
    std::string key = portDriverKey();
    win::HKEY handle = 0;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_ALL_ACCESS, &handle) !=
        win::ERROR_SUCCESS)
        return false;
    // The value's first byte is the letter; its type is not asked and a failed read leaves
    // driveLetter as it was.
    win::DWORD size = sizeof driveLetterArea;
    win::RegQueryValueExA(handle, kLetterValue, nullptr, nullptr,
                          reinterpret_cast<win::BYTE*>(&driveLetterArea), &size);
    win::RegCloseKey(handle);
    return false;
}

}  // namespace pellix
