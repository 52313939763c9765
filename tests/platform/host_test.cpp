// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "src/platform/crt_files.h"
#include "tests/support/host_kind.h"
#include "tests/support/temp_pc.h"

namespace pellix {
namespace {

using test::TempPc;
namespace fs = std::filesystem;

TEST(HostPaths, DriveLettersMapAndNothingReachesAboveARoot) {
    TempPc pc("CE");
    // Expected paths are joined by the host's own rules, so the table holds on either separator.
    const fs::path e = pc.root() / "E";
    struct Case {
        const char* program;
        fs::path host;
    } cases[] = {
        {"E:\\", e},
        {"e:\\secure\\a.txt", e / "secure" / "a.txt"},
        {"E:/secure//a.txt", e / "secure" / "a.txt"},
        {"E:\\..\\..\\etc\\passwd", e / "etc" / "passwd"},
        {"E:\\a\\.\\b\\..\\c", e / "a" / "c"},
    };
    for (auto& c : cases)
        EXPECT_EQ(pc.host().hostPath(c.program).value_or("-"), c.host.string()) << c.program;
    EXPECT_FALSE(pc.host().hostPath("Q:\\a"));
    EXPECT_FALSE(pc.host().hostPath("relative\\a"));
    EXPECT_EQ(pc.host().logicalDrives(), (1u << 2) | (1u << 4));
}

// Program names are bytes of the PC's code page; the drive folders hold their UTF-8 text.
TEST(HostPaths, NamesCrossBetweenTheCodePageAndTheFoldersText) {
    TempPc pc("CE");
    pc.host().setAnsiCodePage(1251);
    const fs::path e = pc.root() / "E";
    std::ofstream(e / test::hostFile("документ.doc")) << "cyrillic";
    std::ofstream(e / test::hostFile("日本.txt")) << "no cp1251 name";
    // Windows allows no '?' in a name; a POSIX host's folder may hold one.
    if (test::kPosixHost) std::ofstream(e / "??.txt") << "a real question mark";

    auto listed = pc.host().list("E:\\");
    ASSERT_TRUE(listed);
    std::vector<std::string> names;
    for (auto& f : *listed) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    // The Japanese name cannot be held: it shows as Windows would show it, like the real "??".
    std::vector<std::string> expected{"??.txt", "\xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2.doc"};
    if (test::kPosixHost) expected.insert(expected.begin(), "??.txt");
    EXPECT_EQ(names, expected);

    EXPECT_EQ(pc.host().hostPath("E:\\\xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2.doc").value_or("-"),
              test::hostText(e / test::hostFile("документ.doc")));
    // A shown '?' never leads to a file: neither the one it stands for nor one named so.
    EXPECT_FALSE(pc.host().hostPath("E:\\??.txt"));
    int error = 0;
    EXPECT_EQ(pc.host().open("E:\\??.txt", kRead, error), nullptr);
    // Bytes that are no character of the code page name no file either.
    pc.host().setAnsiCodePage(932);
    EXPECT_FALSE(pc.host().hostPath("E:\\a\x83"));
    EXPECT_EQ(pc.host().hostPath("E:\\\x83\x81\x83\x82.bin").value_or("-"),
              test::hostText(e / test::hostFile("メモ.bin")));
}

TEST(HostPaths, ComponentsAndDrive) {
    EXPECT_EQ(driveOf("e:\\x"), 'E');
    EXPECT_EQ(driveOf("\\x"), 0);
    EXPECT_EQ(pathComponents("E:\\a\\\\b/c\\", 1252), (std::vector<std::string>{"a", "b", "c"}));
}

// Windows refuses writes to read-only files and into read-only folders for every user; the
// layer does so too, even when the tests run as root.
TEST(HostFiles, ReadOnlyFilesRefuseWrites) {
    TempPc pc;
    pc.write("E:\\ro.txt", "keep");
    fs::permissions(pc.hostPath("E:\\ro.txt"), fs::perms::owner_read);
    EXPECT_EQ(crt::fopen("E:\\ro.txt", "wb"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(crt::open("E:\\ro.txt", kWrite), -1);
    EXPECT_NE(crt::remove("E:\\ro.txt"), 0);
    EXPECT_EQ(pc.read("E:\\ro.txt"), "keep");
    crt::FILE* r = crt::fopen("E:\\ro.txt", "rb");
    EXPECT_NE(r, nullptr);
    crt::fclose(r);
}

// A Windows folder's read-only mark stops nothing; on a POSIX host the mode bits would.
TEST(HostFiles, ReadOnlyFoldersRefuseWritesOnAPosixHost) {
    PELLIX_POSIX_HOST_ONLY();
    TempPc pc;
    pc.mkdir("E:\\rodir");
    pc.write("E:\\rodir\\inside.txt", "x");
    fs::permissions(pc.hostPath("E:\\rodir"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(crt::fopen("E:\\rodir\\new.txt", "wb"), nullptr);
    EXPECT_NE(crt::remove("E:\\rodir\\inside.txt"), 0);
    EXPECT_NE(crt::rename("E:\\rodir\\inside.txt", "E:\\moved.txt"), 0);
    EXPECT_TRUE(pc.exists("E:\\rodir\\inside.txt"));
}

TEST(HostFiles, RenameNeverReplaces) {
    TempPc pc;
    pc.write("E:\\a", "a");
    pc.write("E:\\b", "b");
    EXPECT_NE(crt::rename("E:\\a", "E:\\b"), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(pc.read("E:\\b"), "b");
    EXPECT_EQ(crt::rename("E:\\a", "E:\\c"), 0);
    EXPECT_FALSE(pc.exists("E:\\a"));
    EXPECT_EQ(pc.read("E:\\c"), "a");
}

// The one-step replacement: the destination's old content is there until the new takes its
// place. Like MoveFileEx with MOVEFILE_REPLACE_EXISTING, it refuses read-only files and folders.
TEST(HostFiles, ReplaceTakesTheDestinationsPlaceInOneStep) {
    TempPc pc;
    pc.write("E:\\new", "new");
    pc.write("E:\\old", "old");
    EXPECT_EQ(pc.host().replace("E:\\new", "E:\\old"), 0);
    EXPECT_FALSE(pc.exists("E:\\new"));
    EXPECT_EQ(pc.read("E:\\old"), "new");
    pc.write("E:\\lone", "lone");
    EXPECT_EQ(pc.host().replace("E:\\lone", "E:\\fresh"), 0);  // no destination yet
    EXPECT_EQ(pc.read("E:\\fresh"), "lone");

    pc.write("E:\\x", "x");
    pc.write("E:\\ro", "ro");
    fs::permissions(pc.hostPath("E:\\ro"), fs::perms::owner_read);
    EXPECT_EQ(pc.host().replace("E:\\x", "E:\\ro"), EACCES);
    pc.mkdir("E:\\dir");
    EXPECT_EQ(pc.host().replace("E:\\x", "E:\\dir"), EISDIR);
    if (test::kPosixHost) {
        pc.mkdir("E:\\rodir");
        pc.write("E:\\rodir\\in", "in");
        fs::permissions(pc.hostPath("E:\\rodir"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(pc.host().replace("E:\\x", "E:\\rodir\\in"), EACCES);
        EXPECT_EQ(pc.read("E:\\rodir\\in"), "in");
    }
    EXPECT_EQ(pc.read("E:\\x"), "x");
    EXPECT_EQ(pc.read("E:\\ro"), "ro");
}

TEST(HostFiles, MovesAcrossDrivesCopy) {
    TempPc pc("CE");
    pc.write("C:\\work", std::string(200000, 'w'));
    EXPECT_EQ(crt::rename("C:\\work", "E:\\final"), 0);
    EXPECT_FALSE(pc.exists("C:\\work"));
    EXPECT_EQ(pc.read("E:\\final"), std::string(200000, 'w'));
}

TEST(HostFiles, FoldersAreNotFilesAndExclusiveOwnerOnlyCreation) {
    TempPc pc;
    pc.mkdir("E:\\dir");
    EXPECT_EQ(crt::fopen("E:\\dir", "rb"), nullptr);
    crt::FILE* f = crt::fopenFlags("E:\\work", kWrite | kCreate | kExclusive | kNoFollow | kOwnerOnly);
    ASSERT_NE(f, nullptr);
    crt::fclose(f);
    EXPECT_EQ(crt::fopenFlags("E:\\work", kWrite | kCreate | kExclusive), nullptr);
    if (test::kPosixHost) {
        // Mode bits and links are the POSIX host's; a Windows profile keeps files private by
        // its folders' rights.
        EXPECT_EQ(fs::status(pc.hostPath("E:\\work")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink(pc.hostPath("E:\\work"), pc.hostPath("E:\\link"));
        EXPECT_EQ(crt::fopenFlags("E:\\link", kWrite | kNoFollow), nullptr);
    }
}

TEST(HostFiles, CurrentFolderIsRememberedPerDrive) {
    TempPc pc;
    EXPECT_EQ(pc.host().currentFolder('e'), "E:\\");
    pc.host().setCurrentFolder('E', "E:\\secure");
    EXPECT_EQ(pc.host().currentFolder('E'), "E:\\secure");
    EXPECT_EQ(pc.host().currentFolder('C'), "C:\\");
}

TEST(HostFiles, FreeSpaceOverridesAndUnmeasurableDrives) {
    TempPc pc("CEF");
    pc.host().setDrive('E', {pc.root().string() + "/E", 1025, false});
    pc.host().setDrive('F', {pc.root().string() + "/F", std::nullopt, true});
    pc.host().setDrive('G', {"", std::nullopt, false});
    EXPECT_EQ(pc.host().freeSpace('E'), 1025u);
    EXPECT_FALSE(pc.host().freeSpace('F'));
    EXPECT_FALSE(pc.host().freeSpace('G'));
    EXPECT_TRUE(pc.host().freeSpace('C'));
    EXPECT_FALSE(pc.host().hostPath("G:\\"));
}


// Two drive letters on one folder and a linked folder reach the same folder, and say so.
TEST(HostFiles, IdentityIsTheSameUnderEveryNameOfAFolder) {
    TempPc pc("CE");
    pc.mkdir("E:\\secure");
    pc.mkdir("E:\\other");
    pc.write("E:\\secure\\a.lkf", "a");
    pc.host().setDrive('F', {pc.root().string() + "/E", std::nullopt, false});
    auto secure = pc.host().identity("E:\\secure");
    ASSERT_TRUE(secure);
    EXPECT_EQ(pc.host().identity("F:\\secure"), secure);
    if (test::kPosixHost) {  // Wine makes no symbolic links
        fs::create_directory_symlink(pc.hostPath("E:\\secure"), pc.hostPath("C:\\link"));
        EXPECT_EQ(pc.host().identity("c:\\LINK"), std::nullopt);  // names keep their case
        EXPECT_EQ(pc.host().identity("C:\\link"), secure);
        EXPECT_EQ(pc.host().identity("C:\\link\\a.lkf"), pc.host().identity("E:\\secure\\a.lkf"));
    }
    EXPECT_NE(pc.host().identity("E:\\other"), secure);
    EXPECT_FALSE(pc.host().identity("E:\\missing"));
}

// The simulated PC keeps the order of the steps that decide what a power loss leaves.
TEST(HostFiles, SimulatedPcRecordsSyncsMovesFolderSyncsAndDeletes) {
    TempPc pc("CE");
    pc.mkdir("E:\\secure");
    pc.write("C:\\work", "w");
    pc.write("C:\\plain", "p");
    pc.host().recordSteps();
    int fd = crt::open("C:\\work", kRead);
    EXPECT_EQ(crt::commit(fd), 0);
    crt::close(fd);
    EXPECT_EQ(crt::rename("C:\\work", "E:\\secure\\Work"), 0);
    EXPECT_EQ(pc.host().syncFolder("E:\\secure"), 0);
    EXPECT_EQ(crt::remove("C:\\plain"), 0);
    EXPECT_EQ(pc.host().steps(),
              (std::vector<std::string>{"sync C:\\work", "move C:\\work -> E:\\secure\\work",
                                        "sync folder E:\\secure", "delete C:\\plain"}));
    pc.host().syncFails("E:\\secure");
    EXPECT_EQ(pc.host().syncFolder("E:\\secure"), EIO);
    EXPECT_EQ(pc.host().syncFolder("E:\\missing"), ENOENT);
}

}  // namespace
}  // namespace pellix
