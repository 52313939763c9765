// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/posix/posix_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_pc.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using test::writeHostFile;

// A fake machine: a mount table, a /sys/class/block with removable flags, and folders standing
// in for the mounted media.
class PosixDrives : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only sda carries a removable flag of 0. The partitions of sdb and sdc can therefore turn
        // into removable drives once a test mounts them, while sda1 at / gets no removable letter.
        disk("sda", false, {"sda1"});
        disk("sdb", true, {"sdb1"});
        disk("sdc", true, {"sdc1"});
        disk("mmcblk0", true, {});
        fs::create_directories(root_ / "media" / "stick one");
        fs::create_directories(root_ / "media" / "card");
        fs::create_directories(root_ / "media" / "other");
    }

    // Copies the shape of sysfs: the real folders lie under devices, and block holds links to the
    // disk and to its partitions. The removable file sits in the disk's folder alone, so the flag
    // for sdb1 has to be found by following its link and looking in the parent folder.
    void disk(const std::string& name, bool removable, std::vector<std::string> parts) {
        fs::path d = root_ / "devices" / name;
        writeHostFile(d / "removable", removable ? "1\n" : "0\n");
        fs::create_directories(root_ / "block");
        fs::create_symlink(d, root_ / "block" / name);
        for (auto& p : parts) {
            fs::create_directories(d / p);
            fs::create_symlink(d / p, root_ / "block" / p);
        }
    }
    // Each call writes the whole table anew at the path given in options(), so calling it after a
    // host is built plays media being plugged in or pulled out.
    void mounts(const std::string& table) { writeHostFile(root_ / "mounts", table); }
    PosixHost::Options options() {
        PosixHost::Options o;
        // SetUp does not make this folder, which lets the first test check that the host creates
        // it and with what permissions.
        o.privateFolder = (root_ / "home" / "C").string();
        o.mountTable = (root_ / "mounts").string();
        o.sysBlock = (root_ / "block").string();
        return o;
    }
    std::string media(const std::string& name) { return (root_ / "media" / name).string(); }

    // Must stay above root_, whose initializer reads it; members are initialized in the order they
    // are declared.
    test::TempFolder folder_{"pellix-posix"};
    fs::path root_ = folder_.path();
};

TEST_F(PosixDrives, FixedDrivesAndRemovableMediaInAStableOrder) {
    // The card is on sdc1 and the stick on sdb1, yet the card gets D:, so letters do not follow
    // device names. The stick's space is written as the octal escape \040, as the system does in
    // its mount table.
    mounts(
        "/dev/sda1 / ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "/dev/sdc1 " +
        media("card") +
        " vfat rw 0 0\n"
        "/dev/sdb1 " +
        root_.string() + "/media/stick\\040one vfat rw 0 0\n");
    PosixHost h(options());
    // Bit 0 stands for A:, so bits 2, 3, 4 and 25 are C:, D:, E: and Z:. The root and proc mounts
    // add no further letters.
    EXPECT_EQ(h.logicalDrives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 25));
    EXPECT_EQ(h.hostPath("D:\\x").value_or(""), media("card") + "/x");
    EXPECT_EQ(h.hostPath("E:\\").value_or(""), media("stick one"));
    // Z: shows the host's own root folder, and a path without a drive letter passes through
    // unchanged.
    EXPECT_EQ(h.hostPath("Z:\\etc").value_or(""), "/etc");
    EXPECT_EQ(h.hostPath("/native/path").value_or(""), "/native/path");
    // The media are removable drives; C: and Z: are fixed, as Windows' own disk would be.
    for (auto [letter, kind] : {std::pair{'C', DriveKind::Fixed}, {'D', DriveKind::Removable},
                                {'E', DriveKind::Removable}, {'Z', DriveKind::Fixed},
                                {'F', DriveKind::None}, {'A', DriveKind::None}})
        EXPECT_EQ(h.driveKind(letter), kind) << letter;

    // C: is private and answers for the system folder, whose Temp folder exists.
    struct stat st {};
    ASSERT_EQ(::stat(options().privateFolder.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must give the owner full access and the
    // group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_directory(root_ / "home" / "C" / "WINDOWS" / "Temp"));
    EXPECT_EQ(h.registryString(win::HKEY_LOCAL_MACHINE,
                               "Software\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot"),
              "C:\\WINDOWS");
}

TEST_F(PosixDrives, MediaComingAndGoingKeepOtherLetters) {
    mounts("/dev/sdb1 " + media("card") + " vfat rw 0 0\n/dev/sdc1 " + media("other") +
           " vfat rw 0 0\n");
    PosixHost h(options());
    ASSERT_EQ(h.hostPath("D:\\").value_or(""), media("card"));
    ASSERT_EQ(h.hostPath("E:\\").value_or(""), media("other"));
    // Pulls out the medium behind D: and leaves the one behind E: in place.
    mounts("/dev/sdc1 " + media("other") + " vfat rw 0 0\n");
    EXPECT_EQ(h.driveKind('D'), DriveKind::None);  // asked anew, without a scan of the drives
    // Called for its rescan, not its result: hostPath is expected to reflect the new table after
    // this.
    h.logicalDrives();
    EXPECT_FALSE(h.hostPath("D:\\"));
    // E: does not move down to fill the gap at D:, so paths a program already holds stay good.
    EXPECT_EQ(h.hostPath("E:\\").value_or(""), media("other"));
    // The new stick comes last in the table but takes the freed D:, because E: is still in use.
    mounts("/dev/sdc1 " + media("other") + " vfat rw 0 0\n/dev/sdb1 " + root_.string() +
           "/media/stick\\040one vfat rw 0 0\n");
    h.logicalDrives();
    EXPECT_EQ(h.hostPath("D:\\").value_or(""), media("stick one"));
    EXPECT_EQ(h.hostPath("E:\\").value_or(""), media("other"));
    EXPECT_EQ(h.driveKind('D'), DriveKind::Removable);
}

TEST_F(PosixDrives, UnmeasurableMountHasNoFreeSpace) {
    // The folder media/gone is never created, so the mount is listed but there is nothing at its
    // path to measure.
    mounts("/dev/sdb1 " + root_.string() + "/media/gone vfat rw 0 0\n");
    PosixHost h(options());
    EXPECT_FALSE(h.freeSpace('D'));
    EXPECT_TRUE(h.freeSpace('C'));
}

TEST(MountTable, ParsesAndUnescapes) {
    // Octal 040 is 32, a space, and octal 134 is 92, a backslash. The empty line and the line with
    // a single field are skipped, which leaves one entry.
    auto m = PosixHost::parseMountTable("/dev/sdb1 /media/a\\040b\\134c vfat rw 0 0\n\nbad\n");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].mountPoint, "/media/a b\\c");
}

}  // namespace
}  // namespace pellix

namespace pellix {
namespace {

// The single-instance mutex lives in the user's runtime folder as a lock that another process
// sees, and the system lets go of it when its holder dies.
TEST(PosixMutex, ASecondProcessSeesTheMutexUntilTheHolderDies) {
    test::TempFolder folder("pellix-run");
    // Both variables are set before the fork, so parent and child look for the lock in the same
    // folder.
    const std::string tmpl = folder.path().string();
    ::setenv("XDG_RUNTIME_DIR", tmpl.c_str(), 1);
    ::setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
    // The pipe carries one byte from the child, telling the parent that the attempt to take the
    // mutex is over.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // The child builds its own host after the fork, so the lock belongs to the child's
        // process. The handle stays in scope through pause(), and the child ends here without
        // returning into the test runner.
        PosixHost h;
        win::DWORD error = 0;
        auto held = h.createMutex("VornateSecurePellix", error);
        char c = held ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has reported. Without this wait the parent could look before the
    // mutex exists.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    PosixHost h;
    win::DWORD error = 0;
    EXPECT_NE(h.openMutex("VornateSecurePellix", error), nullptr);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL gives the child no chance to clean up, and waitpid makes sure it is really gone, so
    // the release seen here is the system's doing.
    EXPECT_EQ(h.openMutex("VornateSecurePellix", error), nullptr);
    // The file outlives the lock, so its presence alone does not mean that the mutex is held.
    EXPECT_TRUE(fs::exists(fs::path(tmpl) / "pellixlock"));
}

}  // namespace
}  // namespace pellix
