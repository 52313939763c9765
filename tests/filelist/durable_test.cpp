// SPDX-License-Identifier: GPL-3.0-or-later
// What a power loss or a pulled drive may leave: a file that has taken its final name is forced
// to the disk with its folder's entries before its other copy (the source, the plain file, the
// container) is touched, and when that cannot be done the other copy stays.

#include <algorithm>

#include "tests/filelist/commands_fixture.h"

namespace pellix::test {
namespace {

using namespace vcl;

class Durable : public CommandTest {
  protected:
    // The place of the first recorded step that starts with prefix and ends with suffix; -1
    // when there is none.
    long find(const std::string& prefix, const std::string& suffix = "") {
        const auto steps = pc.host().steps();
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::string& s = steps[i];
            if (s.rfind(prefix, 0) == 0 && s.size() >= prefix.size() + suffix.size() &&
                s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
                return static_cast<long>(i);
        }
        return -1;
    }
    // The new file took its name, then it and its folder reached the disk, and only then did
    // the other copy go.
    void expectOrder(const std::string& placed, const std::string& folder,
                     const std::string& other) {
        const long moved = std::max(find("move ", " -> " + placed), find("replace ", " -> " + placed));
        const long synced = find("sync " + placed);
        const long folderSynced = find("sync folder " + folder);
        const long deleted = find("delete " + other);
        SCOPED_TRACE(::testing::PrintToString(pc.host().steps()));
        ASSERT_GE(moved, 0);
        EXPECT_GT(synced, moved);
        EXPECT_GT(folderSynced, moved);
        EXPECT_GT(deleted, std::max(synced, folderSynced));
    }
    // The work folder is on C:, so the container came to E: by a copy under its hidden name: the
    // copy reached the disk before the work file went and before it took its final name.
    void expectCopyOnTheDiskFirst() {
        SCOPED_TRACE(::testing::PrintToString(pc.host().steps()));
        const long copySynced = find("sync E:\\secure\\.cd", ".part");
        const long workSynced = find("sync C:\\temp\\cd");
        ASSERT_GE(copySynced, 0);
        ASSERT_GE(workSynced, 0);
        const std::string work = pc.host().steps()[static_cast<std::size_t>(workSynced)].substr(5);
        EXPECT_LT(copySynced, find("delete " + work));
        EXPECT_LT(copySynced, find("move E:\\secure\\.cd"));
    }
};

TEST_F(Durable, EncryptWipesTheSourceOnlyOnceItsContainerIsOnTheDisk) {
    pc.write("C:\\data\\a.txt", "alpha");
    TCryptography& w = openOnData();
    select(*w.compFiles, {"a.txt"});
    prompts->expectDialog(PromptIcon::Information,
                          "File C:\\data\\a.txt: Encryption was a success! Would you like to "
                          "delete the source file?",
                          kYesNo, PromptAnswer::Yes);
    pc.host().recordSteps();

    w.encrypt->Click();

    expectOrder("E:\\secure\\a.txt.lkf", "E:\\secure", "C:\\data\\a.txt");
    expectCopyOnTheDiskFirst();
}

TEST_F(Durable, DecryptDeletesTheContainerOnlyOnceThePlainFileIsOnTheDisk) {
    writeContainerNamed("E:\\secure\\a.txt.lkf", "a.txt", "alpha");
    TCryptography& w = openOnData();
    select(*w.secureFiles, {"a.txt.lkf"});
    prompts->expectDialog(PromptIcon::Information,
                          "File E:\\secure\\a.txt.lkf: Decryption was a success! Would you like "
                          "to delete the encrypted file in secure directory?",
                          kYesNo, PromptAnswer::Yes);
    pc.host().recordSteps();

    w.decrypt->Click();

    expectOrder("C:\\data\\a.txt", "C:\\data", "E:\\secure\\a.txt.lkf");
    EXPECT_EQ(pc.read("C:\\data\\a.txt"), "alpha");
}

TEST_F(Durable, SweepDeletesThePlainFileOnlyOnceItsContainerIsOnTheDisk) {
    pc.write("E:\\secure\\a.txt", "alpha");
    pc.host().recordSteps();

    open();

    expectOrder("E:\\secure\\a.txt.lkf", "E:\\secure", "E:\\secure\\a.txt");
    expectCopyOnTheDiskFirst();
}

// A drive that cannot force its folder to the disk: the other copy stays, and the user is told
// the command failed.
TEST_F(Durable, OtherCopyStaysWhenTheFolderCannotBeForcedToTheDisk) {
    pc.write("C:\\data\\a.txt", "alpha");
    writeContainerNamed("E:\\secure\\b.txt.lkf", "b.txt", "bravo");
    TCryptography& w = openOnData();
    pc.host().syncFails("E:\\secure");
    select(*w.compFiles, {"a.txt"});
    expectError("File C:\\data\\a.txt encrypt failed!");
    w.encrypt->Click();
    EXPECT_EQ(pc.read("C:\\data\\a.txt"), "alpha");

    pc.host().clearFaults();
    pc.host().syncFails("C:\\data");
    w.secureFiles->Update();
    select(*w.secureFiles, {"b.txt.lkf"});
    expectError("File E:\\secure\\b.txt.lkf decrypt failed!");
    w.decrypt->Click();
    EXPECT_EQ(pc.read("C:\\data\\b.txt"), "bravo");
    EXPECT_TRUE(pc.exists("E:\\secure\\b.txt.lkf"));
    expectNoWorkFilesLeft();
    prompts->verifyDone();
    window.reset();

    // The sweep goes back to the plain file alone, for the next opening to try again.
    pc.write("E:\\secure\\c.txt", "charlie");
    pc.host().clearFaults();
    pc.host().syncFails("E:\\secure");
    expectError("File E:\\secure\\c.txt encrypt failed!");
    open();
    EXPECT_EQ(pc.read("E:\\secure\\c.txt"), "charlie");
    EXPECT_FALSE(pc.exists("E:\\secure\\c.txt.lkf"));
}

}  // namespace
}  // namespace pellix::test
