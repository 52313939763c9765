// SPDX-License-Identifier: GPL-3.0-or-later
// The example PC descriptions of docs/pc-description.md, one per Windows family and one of a
// Windows 10 user without the rights to the drive, run through the discovery method the entry
// picks for their Windows version.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "src/startup/appstate.h"
#include "src/discovery/aspi.h"
#include "src/discovery/passthrough.h"
#include "src/discovery/portdriver.h"
#include "tests/support/scripted_prompter.h"
#include "src/platform/sim/sim_host.h"
#include "tests/support/temp_pc.h"
#include "src/platform/windows_calls.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

TEST(PcExamples, EachFamilyFindsItsPellixDrive) {
    struct Case {
        const char* file;
        char letter;
        win::DWORD refusedForRights = 0;
    } cases[] = {{"xp-passthrough.json", 'E'},
                 {"win98-portdriver.json", 'E'},
                 {"me-aspi.json", 'F'},
                 // Started without an administrator's rights: Windows keeps the scan from C: and
                 // E:; only E:, removable, is named.
                 {"win10-without-rights.json", 0, 1u << ('E' - 'A')}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The description makes its drive folders beside itself: not in the source tree.
        test::TempFolder folder("pellix-example");
        const fs::path& dir = folder.path();
        fs::copy_file(test::testData() / "pcs" / c.file, dir / c.file);
        installHost(SimHost::fromFile(dir / c.file));
        resetAppState();
        replyBuffer = static_cast<std::uint8_t*>(std::calloc(1, kReplyBufferSize));
        test::PrompterScope script;

        win::DWORD v = win::GetVersion() & 0xFFFF;
        if (v == 0x0A04) {
            EXPECT_FALSE(discoverByPortDriver());
            EXPECT_EQ(deviceAccepted, 1);
        } else if (v == 0x5A04) {
            driveLetter = static_cast<char>(discoverByAspi());
        } else {
            driveLetter = discoverByPassThrough();
            EXPECT_EQ(drivesRefusedForRights(), c.refusedForRights);
        }
        EXPECT_EQ(driveLetter, c.letter);

        if (deviceHandle && deviceHandle != win::INVALID_HANDLE_VALUE)
            win::CloseHandle(deviceHandle);
        std::free(replyBuffer);
        resetAppState();
        takeHost();
    }
}

}  // namespace
}  // namespace pellix
