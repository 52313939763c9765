// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/sim/sim_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "src/platform/crt_files.h"
#include "tests/support/host_kind.h"
#include "tests/support/temp_pc.h"
#include "src/platform/windows_calls.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

class SimDescription : public ::testing::Test {
protected:
    // Removes the host a test installed, if it did so, before the members go and the temporary
    // folder with them.
    void TearDown() override { takeHost(); }
    test::TempFolder folder_{"pellix-json"};
    fs::path dir_ = folder_.path();
};

TEST_F(SimDescription, ReadsVersionDrivesRegistryAndFaults) {
    // Folder names are relative to the folder of pc.json. Letters and paths are written in mixed
    // case here so that the checks below can use another case.
    test::writeHostFile(dir_ / "pc.json", R"({
        "windows": "4.10",
        "drives": {
            "c": {"folder": "disk-c"},
            "E": {"folder": "pellix", "freeSpace": 1049600, "failWritesAfter": 10},
            "F": {"folder": null}
        },
        "registry": {
            "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion": {"SystemRoot": "C:\\WINDOWS"}
        },
        "faults": {"cannotOpen": ["C:\\locked.txt"], "cannotRead": ["c:\\BAD.bin"], "renameFails": ["E:\\secure\\x.lkf"]}
    })");
    installHost(SimHost::fromFile(dir_ / "pc.json"));
    // The mask keeps the version word: major 4 in the low byte, minor 10, or 0x0A, in the high
    // byte.
    EXPECT_EQ(win::GetVersion() & 0xFFFF, 0x0A04u);
    // Bits 2, 4 and 5 are C:, E: and F:. F: counts as a drive although its folder is null; it just
    // has no host path.
    EXPECT_EQ(win::GetLogicalDrives(), (1u << 2) | (1u << 4) | (1u << 5));
    EXPECT_TRUE(fs::is_directory(dir_ / "disk-c"));
    EXPECT_EQ(host().freeSpace('E'), 1049600u);
    EXPECT_FALSE(host().hostPath("F:\\"));
    EXPECT_EQ(host().registryString(win::HKEY_LOCAL_MACHINE,
                                    "software\\microsoft\\windows\\currentversion", "systemroot"),
              "C:\\WINDOWS");

    // The file really exists, so the failed open below comes from the fault and not from a missing
    // file.
    test::writeHostFile(dir_ / "disk-c" / "locked.txt", "x");
    EXPECT_EQ(crt::fopen("C:\\LOCKED.TXT", "rb"), nullptr);

    test::writeHostFile(dir_ / "disk-c" / "bad.bin", "data");
    // A cannotRead fault leaves the open alone and strikes at the first read.
    crt::FILE* f = crt::fopen("C:\\bad.bin", "rb");
    ASSERT_NE(f, nullptr);
    char buf[4];
    EXPECT_EQ(crt::fread(buf, 1, 4, f), 0u);
    // fread returns 0 at the end of a file too; ferror is what tells the two apart.
    EXPECT_TRUE(crt::ferror(f));
    crt::fclose(f);

    f = crt::fopen("E:\\out.bin", "wb");
    ASSERT_NE(f, nullptr);
    // All 16 bytes go into the buffer, so the limit of 10 is not noticed until fclose flushes
    // them. A caller that ignores the result of fclose would miss the loss.
    EXPECT_EQ(crt::fwrite("0123456789ABCDEF", 1, 16, f), 16u);  // buffered
    EXPECT_NE(crt::fclose(f), 0);
    // The write is cut at the limit and not dropped whole: the first 10 of 16 bytes are on the
    // drive.
    EXPECT_EQ(test::readHostFile(dir_ / "pellix" / "out.bin"), "0123456789");

    fs::create_directories(dir_ / "pellix" / "secure");
    // With the source and its folder in place, the listed target name is the one thing that can
    // make the move fail.
    test::writeHostFile(dir_ / "pellix" / "secure" / "w", "w");
    EXPECT_FALSE(win::MoveFileA("E:\\secure\\w", "E:\\secure\\x.lkf"));
}

TEST_F(SimDescription, RefusesBadDescriptionsWithPlainMessages) {
    // Covers text that is no JSON, a top level that is no object, and members with a wrong form,
    // such as a drive name of two letters or a type given as a number.
    const char* bad[] = {
        "not json",
        "[1,2]",
        R"({"windows": "five"})",
        R"({"drives": {"EE": {"folder": "x"}}})",
        R"({"drives": {"E": {"freeSpace": "lots"}}})",
        R"({"registry": {"HKEY_NOWHERE\\x": {}}})",
        R"({"drives": {"E": {"type": "floppy"}}})",
        R"({"drives": {"E": {"type": 2}}})",
    };
    for (const char* text : bad) {
        EXPECT_THROW(SimHost::fromJson(text, dir_), std::runtime_error) << text;
    }
}

// A drive's kind as its description gives it; without one, removable where a Pellix drive (a
// device with a removable medium) is attached and fixed elsewhere.
TEST_F(SimDescription, DrivesHaveTheKindTheirDescriptionGives) {
    // An empty device object stands for a Pellix drive. G: has one as well, but its type says
    // fixed, and the type wins over the device.
    installHost(SimHost::fromJson(R"({"drives": {
        "C": {"folder": "c"},
        "D": {"folder": null, "type": "cdrom"},
        "E": {"folder": "e", "device": {}},
        "F": {"folder": "f", "device": {"kind": "disk"}},
        "G": {"folder": "g", "device": {}, "type": "fixed"},
        "H": {"folder": "h", "type": "removable"},
        "N": {"folder": "n", "device": null, "type": "network"},
        "R": {"folder": "r", "type": "ramdisk"},
        "S": {"folder": "s", "device": null}}})",
                                  dir_));
    // X: is not in the description, so it must report that there is no such root.
    struct Case {
        char letter;
        win::UINT type;
    } cases[] = {{'C', win::DRIVE_FIXED},     {'D', win::DRIVE_CDROM},     {'E', win::DRIVE_REMOVABLE},
                 {'F', win::DRIVE_FIXED},     {'G', win::DRIVE_FIXED},     {'H', win::DRIVE_REMOVABLE},
                 {'N', win::DRIVE_REMOTE},    {'R', win::DRIVE_RAMDISK},   {'S', win::DRIVE_FIXED},
                 {'X', win::DRIVE_NO_ROOT_DIR}};
    for (auto& c : cases) {
        const char root[] = {c.letter, ':', '\\', 0};
        EXPECT_EQ(win::GetDriveTypeA(root), c.type) << root;
    }
    try {
        SimHost::fromJson(R"({"drives": {"E": {"type": "usb"}}})", dir_);
        ADD_FAILURE() << "accepted a type \"usb\"";
    } catch (const std::runtime_error& e) {
        // The message has to name the drive, so that the user can find the mistake in a long
        // description.
        EXPECT_NE(std::string(e.what()).find("drive E type must be \"removable\""),
                  std::string::npos)
            << e.what();
    }
}

TEST(SimFaults, AWriteLimitCountsFromWhenItIsSet) {
    test::TempPc pc;
    pc.write("E:\\before", std::string(100, 'b'));  // written past the layer: not counted
    crt::FILE* f = crt::fopen("E:\\one", "wb");
    crt::fwrite("12345", 1, 5, f);
    crt::fclose(f);
    // The 100 bytes of the file "before" are missing from the count; the five of "one" are all
    // there is.
    EXPECT_EQ(pc.host().bytesWritten('E'), 5u);
    // If the five bytes already written counted, nothing more would fit. Three bytes of the next
    // file still get through.
    pc.host().failWritesAfter('E', 3);
    f = crt::fopen("E:\\two", "wb");
    // With a buffer of one byte, fwrite itself runs into the limit; with the usual buffer it would
    // report success and the failure would come at fclose.
    crt::setvbuf(f, 1);
    EXPECT_LT(crt::fwrite("abcdef", 1, 6, f), 6u);
    crt::fclose(f);
    EXPECT_EQ(pc.read("E:\\two"), "abc");
    // Lifts the limit, so the same six bytes can be written in full.
    pc.host().clearFaults();
    f = crt::fopen("E:\\three", "wb");
    EXPECT_EQ(crt::fwrite("abcdef", 1, 6, f), 6u);
    EXPECT_EQ(crt::fclose(f), 0);
}

TEST(SimFaults, MovesToAnotherDriveCountAgainstItsWriteLimit) {
    test::TempPc pc("CE");
    pc.write("C:\\big", std::string(100, 'b'));
    pc.write("C:\\small", std::string(10, 's'));
    pc.host().failWritesAfter('E', 50);
    // A move to another drive has to copy: 100 bytes do not fit in the 50 allowed. The source must
    // survive, and no partial copy may stay on E:.
    EXPECT_EQ(crt::rename("C:\\big", "E:\\big"), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(pc.exists("C:\\big"));
    EXPECT_FALSE(pc.exists("E:\\big"));
    EXPECT_EQ(crt::rename("C:\\small", "E:\\small"), 0);
    // The failed move added nothing, so the count is just the 10 bytes of the small file.
    EXPECT_EQ(pc.host().bytesWritten('E'), 10u);
    // Within a drive nothing is copied.
    EXPECT_EQ(crt::rename("E:\\small", "E:\\moved"), 0);
    EXPECT_EQ(pc.host().bytesWritten('E'), 10u);
}

TEST(SimFaults, RenameFailsAppliesToReplaceToo) {
    test::TempPc pc;
    pc.write("E:\\a", "a");
    pc.write("E:\\b", "b");
    // The path is set as B and used as b, since names are compared without regard to case.
    pc.host().renameFails("E:\\B");
    // replace returns the error number itself, unlike rename, which returns -1 and sets errno.
    EXPECT_EQ(pc.host().replace("E:\\a", "E:\\b"), EACCES);
    EXPECT_EQ(pc.read("E:\\b"), "b");
}

TEST(SimFaults, WritesToARecordedPathAreKeptInOrder) {
    test::TempPc pc;
    pc.host().recordWrites("E:\\Log.bin");
    int fd = crt::open("E:\\log.bin", kWrite | kCreate);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(crt::write(fd, "abc", 3), 3);
    // An empty write is still a call, and the record below shows it as 0.
    EXPECT_EQ(crt::write(fd, "", 0), 0);
    EXPECT_EQ(crt::write(fd, "de", 2), 2);
    crt::close(fd);
    // One entry per call, in order and not merged, so a test can check how a program splits its
    // writes.
    EXPECT_EQ(pc.host().writesTo("E:\\log.bin"), (std::vector<std::size_t>{3, 0, 2}));
    EXPECT_EQ(pc.host().writesTo("E:\\other.bin"), std::vector<std::size_t>{});
}

// A kill between two changes of the file system: the ones before it are done, the one it
// stops at is not.
TEST(SimFaults, EndProcessAtAChangeStopsBeforeIt) {
    // The child is a fork that works on the parent's PC.
    PELLIX_POSIX_HOST_ONLY();
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // In the "fast" style the child is a plain fork and carries on with this very PC. The
    // "threadsafe" style would run the test afresh in a new process with a PC of its own, and the
    // parent's folders would show nothing.
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempPc pc;
    pc.write("E:\\a", "a");
    auto run = [&] {
        // The process ends with exit code 7 when it comes to the third change.
        pc.host().endProcessAtChange(3, 7);
        crt::rename("E:\\a", "E:\\b");    // 1
        crt::FILE* f = crt::fopen("E:\\c", "wb");  // 2
        crt::fclose(f);                     // nothing written: no change
        crt::remove("E:\\b");              // 3: the process ends before it
        // Reached only if the process was not stopped; the exit code 0 then fails the check for 7.
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(7), "");
    // The child worked on the same folders.
    EXPECT_TRUE(pc.exists("E:\\b"));
    // Opening for writing creates the file at once, so it exists although nothing was written to
    // it.
    EXPECT_TRUE(pc.exists("E:\\c"));
    EXPECT_FALSE(pc.exists("E:\\a"));
    // The style is a global flag, put back for the tests that run after this one.
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(SimVersion, ParsesMajorMinor) {
    // The major number goes in the low byte and the minor in the high byte, as GetVersion gives
    // them. For 4.90 the minor 90 is 0x5A, which makes 0x5A04.
    EXPECT_EQ(parseWindowsVersion("5.1"), 0x0105u);
    EXPECT_EQ(parseWindowsVersion("4.90"), 0x5A04u);
    EXPECT_EQ(parseWindowsVersion("5.0"), 0x0005u);
    EXPECT_THROW(parseWindowsVersion("5"), std::runtime_error);
    // Each part has to fit its byte, and 300 is above 255.
    EXPECT_THROW(parseWindowsVersion("300.1"), std::runtime_error);
}

}  // namespace
}  // namespace pellix
