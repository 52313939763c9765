// SPDX-License-Identifier: GPL-3.0-or-later
// The SysUtils and FileCtrl helpers and TRegistry, on a simulated PC.

#include "src/vcl/sysutils.h"

#include <gtest/gtest.h>

#include "src/vcl/filectrl.h"
#include "src/vcl/registry.h"
#include "tests/support/temp_pc.h"

namespace {

using namespace vcl;
using pellix::test::TempPc;

TEST(FileHelpers, FileAndDirectoryExistTellFilesFromFolders) {
    TempPc pc("CEF");
    // F: is a drive without a medium, while G: is not there at all. Both have to read as no
    // directory.
    pc.host().setDrive('F',
                       pellix::FolderHost::Drive{"", std::nullopt, false});  // an empty card reader
    pc.write("E:\\secure\\a.txt", "x");
    EXPECT_TRUE(FileExists("E:\\secure\\a.txt"));
    // A small drive letter and forward slashes name the same file.
    EXPECT_TRUE(FileExists("e:/secure/a.txt"));
    EXPECT_FALSE(FileExists("E:\\secure"));
    EXPECT_FALSE(FileExists("E:\\secure\\b.txt"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(DirectoryExists("E:\\secure"));
    // The root of a drive counts as a directory even though it has no name of its own.
    EXPECT_TRUE(DirectoryExists("E:\\"));
    EXPECT_FALSE(DirectoryExists("E:\\secure\\a.txt"));
    EXPECT_FALSE(DirectoryExists("F:\\"));
    EXPECT_FALSE(DirectoryExists("G:\\"));
    EXPECT_FALSE(DirectoryExists(""));
}

TEST(FileHelpers, CreateDirMakesOneLevel) {
    TempPc pc;
    EXPECT_TRUE(CreateDir("E:\\secure"));
    EXPECT_TRUE(pc.exists("E:\\secure"));
    // False also comes back for a folder that exists, so a caller cannot take it to mean that the
    // folder is missing.
    EXPECT_FALSE(CreateDir("E:\\secure"));  // there already
    EXPECT_FALSE(CreateDir("E:\\a\\b"));    // one level only
    EXPECT_FALSE(CreateDir("G:\\secure"));  // no such drive
}

TEST(FileHelpers, DiskFreeCountsByDriveNumber) {
    TempPc pc("CEF");
    // The free space of E: is fixed, so that the result can be compared exactly; for C: the test
    // only asks for more than zero.
    pc.host().setDrive('E', pellix::FolderHost::Drive{pc.root().string() + "/E", 67108864, false});
    pc.host().setDrive('F', pellix::FolderHost::Drive{"", std::nullopt, false});
    // Drives count from A: as 1, so E: is 5, Z: is 26 and 27 lies past the end. Failure is -1,
    // which keeps it apart from a full drive's 0.
    EXPECT_EQ(DiskFree(5), 67108864);
    EXPECT_EQ(DiskFree(6), -1);   // no medium
    EXPECT_EQ(DiskFree(7), -1);   // no drive G:
    EXPECT_EQ(DiskFree(27), -1);  // no such drive number
    EXPECT_GT(DiskFree(3), 0);
}

struct SplitCase {
    std::string path;
    char drive;
    // Without a closing backslash, except for the root, which is the backslash alone.
    std::string dir;
    std::string file;
};

TEST(ProcessPath, SplitsDriveFolderAndFile) {
    TempPc pc;
    // The split depends on what is on the disk: "E:\secure\sub" is all folder only because that
    // folder exists, so everything is made before the cases run.
    pc.mkdir("E:\\secure\\sub");
    pc.write("E:\\secure\\a.txt", "x");
    pc.write("E:\\a.txt", "x");
    // A last part that is a folder joins the folder and leaves the file name empty; otherwise it
    // becomes the file name. "E:\secure\a.txt" gives 'E', "\secure" and "a.txt". A pattern such as
    // "*.lkf" passes although nothing here matches it. The drive letter comes back as a capital.
    const std::vector<SplitCase> cases = {
        {"E:\\secure", 'E', "\\secure", ""},
        {"e:\\secure\\", 'E', "\\secure", ""},
        {"E:\\secure\\sub", 'E', "\\secure\\sub", ""},
        {"E:\\secure\\a.txt", 'E', "\\secure", "a.txt"},
        {"E:\\secure\\*.lkf", 'E', "\\secure", "*.lkf"},
        {"E:\\", 'E', "\\", ""},
        {"E:\\a.txt", 'E', "\\", "a.txt"},
    };
    for (const auto& c : cases) {
        char drive = 0;
        std::string dir, file;
        ProcessPath(c.path, drive, dir, file);
        EXPECT_EQ(drive, c.drive) << c.path;
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(file, c.file) << c.path;
    }
}

TEST(ProcessPath, PathsThatNameNothingRaise) {
    TempPc pc;
    pc.mkdir("E:\\secure");
    char drive = 0;
    std::string dir, file;
    EXPECT_THROW(ProcessPath("E:\\missing\\a.txt", drive, dir, file), EInOutError);
    // The folder exists but the last part does not. Without a wildcard that raises, unlike the
    // "*.lkf" case above.
    EXPECT_THROW(ProcessPath("E:\\secure\\nothing", drive, dir, file), EInOutError);
    EXPECT_THROW(ProcessPath("Q:\\secure", drive, dir, file), EInOutError);
}

TEST(Registry, ReadsStringsAndMissingKeysOrValuesReadEmpty) {
    TempPc pc;
    pc.host().setRegistryString(win::HKEY_LOCAL_MACHINE,
                                "Software\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot",
                                "C:\\WINDOWS");
    TRegistry reg;
    // A new object starts at the current user's root, so RootKey has to be set before a key of the
    // machine is opened.
    EXPECT_EQ(reg.RootKey, win::HKEY_CURRENT_USER);
    reg.RootKey = win::HKEY_LOCAL_MACHINE;

    // This path lacks the "NT" of the key that was made. The failed open raises nothing, and
    // reading afterwards gives an empty string.
    EXPECT_FALSE(reg.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion", false));
    EXPECT_EQ(reg.ReadString("SystemRoot"), "");  // no key open

    ASSERT_TRUE(reg.OpenKey("Software\\Microsoft\\Windows NT\\CurrentVersion", false));
    EXPECT_EQ(reg.CurrentPath.get(), "Software\\Microsoft\\Windows NT\\CurrentVersion");
    EXPECT_EQ(reg.ReadString("SystemRoot"), "C:\\WINDOWS");
    EXPECT_EQ(reg.ReadString("systemroot"), "C:\\WINDOWS");  // names are not case-sensitive
    EXPECT_TRUE(reg.ValueExists("SystemRoot"));
    EXPECT_EQ(reg.ReadString("ProgramFilesDir"), "");
    // ReadString gives an empty string for a missing value, so only ValueExists can tell that from
    // a value that is empty.
    EXPECT_FALSE(reg.ValueExists("ProgramFilesDir"));
    reg.CloseKey();
    EXPECT_EQ(reg.CurrentKey, 0u);
    EXPECT_EQ(reg.ReadString("SystemRoot"), "");

    // The program never writes the registry: a key asked for with CanCreate is still not made.
    EXPECT_FALSE(reg.OpenKey("Software\\PellixLock", true));
    EXPECT_FALSE(reg.KeyExists("Software\\PellixLock"));
}

TEST(Registry, RelativeAndAbsoluteKeys) {
    TempPc pc;
    pc.host().setRegistryString(win::HKEY_LOCAL_MACHINE, "Enum\\SCSI\\VORNATE",
                                "CurrentDriveLetterAssignment", "E");
    pc.host().addRegistryKey(win::HKEY_LOCAL_MACHINE, "Enum");
    TRegistry reg;
    reg.RootKey = win::HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(reg.OpenKey("Enum", false));
    // Without a leading backslash the path continues from the open key, so this opens
    // "Enum\SCSI\VORNATE".
    ASSERT_TRUE(reg.OpenKey("SCSI\\VORNATE", false));  // below the open key
    EXPECT_EQ(reg.ReadString("CurrentDriveLetterAssignment"), "E");
    ASSERT_TRUE(reg.OpenKey("\\Enum", false));  // from the root again
    // The leading backslash only selects the root and is not kept in CurrentPath.
    EXPECT_EQ(reg.CurrentPath.get(), "Enum");
    // KeyExists follows the same rule and looks below the open "Enum".
    EXPECT_TRUE(reg.KeyExists("SCSI\\VORNATE"));
}

}  // namespace
