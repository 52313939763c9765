// SPDX-License-Identifier: GPL-3.0-or-later
// The program's discovery on this machine, without the window: one scan of the drives as the
// program makes it at start, through the Linux host and its SCSI generic requests. Prints the
// drive found ("found E: /media/pellix PX0123456789") or "none"; the host's notices go to
// standard error as they do for the program.

#include <cstdio>
#include <memory>
#include <string>

#include "src/startup/appstate.h"
#include "src/discovery/device_info.h"
#include "src/platform/host.h"
#include "src/discovery/passthrough.h"
#include "src/platform/posix/posix_host.h"

int main() {
    auto owned = std::make_unique<pellix::PosixHost>();
    pellix::PosixHost* host = owned.get();
    pellix::installHost(std::move(owned));
    auto buffer = std::make_unique<std::uint8_t[]>(pellix::kReplyBufferSize);
    pellix::replyBuffer = buffer.get();
    char letter = pellix::discoverByPassThrough();
    if (letter == 0) {
        std::printf("none\n");
        return 0;
    }
    pellix::copySerial();
    auto drives = host->removableDrives();
    std::printf("found %c: %s %s\n", letter, drives[letter].mountPoint.c_str(),
                pellix::deviceSerial);
    return 0;
}
