// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The discovery part of one program start on a fresh simulated PC: AppState as at process start
// and the 528-byte reply buffer that the entry allocates around discovery.

#include <cstdlib>
#include <functional>
#include <string>

#include "src/startup/appstate.h"
#include "src/platform/sim/sim_devices.h"
#include "tests/support/temp_pc.h"
#include "src/platform/windows_calls.h"

namespace pellix::test {

inline constexpr win::DWORD kWindowsXp = 0x0105;
inline constexpr win::DWORD kWindows98 = 0x0A04;
inline constexpr win::DWORD kWindowsMe = 0x5A04;

class ProgramStart {
  public:
    ProgramStart(std::string drives, win::DWORD version) : pc_(std::move(drives), version) {
        resetAppState();
        replyBuffer = static_cast<std::uint8_t*>(std::calloc(1, kReplyBufferSize));
    }
    ~ProgramStart() {
        // The port driver's handle is the one discovery leaves open on purpose.
        if (deviceHandle && deviceHandle != win::INVALID_HANDLE_VALUE)
            win::CloseHandle(deviceHandle);
        std::free(replyBuffer);
        resetAppState();
    }
    ProgramStart(const ProgramStart&) = delete;
    ProgramStart& operator=(const ProgramStart&) = delete;

    TempPc& pc() { return pc_; }
    SimHost& host() { return pc_.host(); }
    sim::SimDevices& devices() { return pc_.host().devices(); }

  private:
    TempPc pc_;
};

// A Pellix drive, changed by the given edit.
inline sim::DeviceConfig pellixWith(const std::function<void(sim::DeviceConfig&)>& edit = {}) {
    sim::DeviceConfig d = sim::DeviceConfig::pellix();
    if (edit) edit(d);
    return d;
}

}  // namespace pellix::test
