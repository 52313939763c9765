// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/core/temp_location.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "src/startup/appstate.h"
#include "src/platform/exception.h"
#include "tests/support/host_kind.h"
#include "src/platform/windows_calls.h"
#include "tests/support/temp_pc.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNtKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* k9xKey = "Software\\Microsoft\\Windows\\CurrentVersion";

struct Case {
    const char* name;
    win::DWORD version;
    const char* key;    // nullptr: no registry key at all
    const char* value;  // nullptr: key without the value
    const char* tempDir;
};

class TempLocation : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { resetAppState(); }
};

TEST_P(TempLocation, FolderFollowsVersionAndSystemRoot) {
    const Case& c = GetParam();
    test::TempPc pc("CE", c.version);
    if (c.key) {
        pc.host().addRegistryKey(win::HKEY_LOCAL_MACHINE, c.key);
        if (c.value) pc.host().setRegistryString(win::HKEY_LOCAL_MACHINE, c.key, "SystemRoot", c.value);
    }
    prepareTempLocation();
    EXPECT_EQ(tempDir, c.tempDir);
    ASSERT_EQ(tempFile.size(), tempDir.size() + 8);
    EXPECT_EQ(tempFile.substr(0, tempDir.size() + 2), tempDir + "CD");
    if (std::string(c.tempDir) == "C:\\Temp\\") {
        EXPECT_TRUE(fs::is_directory(pc.hostPath("C:\\Temp")));
        EXPECT_TRUE(pc.exists(tempFile));
    } else {
        // A missing Temp folder under the system folder is not created here.
        EXPECT_FALSE(pc.exists("C:\\WINNT\\Temp"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TempLocation,
    ::testing::Values(Case{"Xp", 0x0105, kNtKey, "C:\\WINNT", "C:\\WINNT\\Temp\\"},
                      Case{"TrailingBackslash", 0x0005, kNtKey, "C:\\WINNT\\", "C:\\WINNT\\Temp\\"},
                      Case{"Win98", 0x0A04, k9xKey, "C:\\WINNT", "C:\\WINNT\\Temp\\"},
                      Case{"WinMe", 0x5A04, k9xKey, "C:\\WINNT", "C:\\WINNT\\Temp\\"},
                      Case{"XpAsksTheNtKeyOnly", 0x0105, k9xKey, "C:\\WINNT", "C:\\Temp\\"},
                      Case{"MissingKey", 0x0105, nullptr, nullptr, "C:\\Temp\\"},
                      Case{"MissingValue", 0x0105, kNtKey, nullptr, "C:\\Temp\\"},
                      Case{"EmptyValue", 0x0105, kNtKey, "", "C:\\Temp\\"},
                      Case{"Nt4", 0x0004, kNtKey, "C:\\WINNT", "C:\\Temp\\"},
                      Case{"Server2003", 0x0205, kNtKey, "C:\\WINNT", "C:\\Temp\\"}),
    [](const auto& p) { return p.param.name; });

TEST(TempLocationFailure, FallbackFolderThatIsAFileRaisesAndKeepsTempFile) {
    resetAppState();
    test::TempPc pc("CE", 0x0205);
    pc.write("C:\\Temp", "a plain file");
    tempFile = "earlier";
    try {
        prepareTempLocation();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Cannot create C:\\Temp\\ directory.");
    }
    EXPECT_EQ(tempFile, "earlier");
}

TEST(TempFileName, CreatedExclusivelyForTheOwnerAndFreshEachTime) {
    resetAppState();
    test::TempPc pc("CE", 0x0205);
    prepareTempLocation();
    std::string first = tempFile;
    makeTempFileName();
    EXPECT_NE(tempFile, first);
    EXPECT_EQ(tempDir, "C:\\Temp\\");
    const auto made = std::filesystem::symlink_status(pc.hostPath(tempFile));
    EXPECT_EQ(made.type(), std::filesystem::file_type::regular);
    EXPECT_EQ(std::filesystem::file_size(pc.hostPath(tempFile)), 0u);
    // Owner only on a POSIX host; on Windows the profile's folder rights keep it private.
    if (test::kPosixHost) {
        EXPECT_EQ(made.permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

TEST(TempFileName, MissingFolderStillGivesANameThatWritersFailToOpen) {
    resetAppState();
    test::TempPc pc("CE", 0x0105);
    pc.host().addRegistryKey(win::HKEY_LOCAL_MACHINE, kNtKey);
    pc.host().setRegistryString(win::HKEY_LOCAL_MACHINE, kNtKey, "SystemRoot", "C:\\WINDOWS");
    prepareTempLocation();
    EXPECT_EQ(tempFile.substr(0, 18), "C:\\WINDOWS\\Temp\\CD");
    EXPECT_EQ(tempFile.size(), 24u);
    EXPECT_FALSE(pc.exists("C:\\WINDOWS\\Temp"));
}

// A copy of the program ended by a kill leaves its work file, as large as the container it was
// making. The next copy's first look at the work folder removes such files, and nothing else:
// names of other shapes, and files of such names that hold no container, are somebody else's.
TEST(LeftoverWorkFiles, GoAtTheFirstLookOfTheOneRunningCopyAndNothingElseDoes) {
    const std::string container = std::string("\xCE\xFA\xAF\xEC", 4) + "0100" + std::string(100, 'x');
    const struct {
        const char* name;
        std::string content;
        bool goes;
    } files[] = {
        {"CDk3x9q2", container, true},
        {"CD000000", "", true},                              // made ready, never written
        {"CDcut000", std::string("\xCE\xFA", 2), true},      // cut inside the magic
        {"CDnotes1", "somebody's notes", false},             // no container
        {"CDABCDEF", container, false},                      // a name the program does not make
        {"CDk3x9q", container, false},
        {"CDk3x9q2.tmp", container, false},
        {"xCDk3x9q", container, false},
    };
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "the program's mutex held" : "no mutex");
        resetAppState();
        test::TempPc pc("CE", 0x0205);
        pc.mkdir("C:\\Temp");
        for (const auto& f : files) pc.write(std::string("C:\\Temp\\") + f.name, f.content);
        win::HANDLE mutex = running ? win::CreateMutexA(nullptr, win::TRUE, "VornateSecurePellix")
                                    : nullptr;

        prepareTempLocation();
        for (const auto& f : files)
            EXPECT_EQ(pc.exists(std::string("C:\\Temp\\") + f.name), !(running && f.goes))
                << f.name;
        EXPECT_TRUE(pc.exists(tempFile));

        // Later looks leave the folder alone: it may hold this copy's own work file.
        const std::string own = tempFile;
        pc.write(own, container);
        prepareTempLocation();
        EXPECT_TRUE(pc.exists(own));
        if (mutex) win::CloseHandle(mutex);
    }
}

}  // namespace
}  // namespace pellix
