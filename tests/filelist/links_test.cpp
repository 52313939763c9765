// SPDX-License-Identifier: GPL-3.0-or-later
// The secure folder and its files under linked names, and entries that are no files (FIFOs,
// device nodes, links to them): neither is ever shown, read or written as the source side's own.

#include <sys/stat.h>

#include "tests/filelist/alias_fixture.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using namespace vcl;

// C:\data\vault leads into the secure folder.
class LinkedAlias : public Alias {
  protected:
    void SetUp() override {
        Alias::SetUp();
        fs::create_directory_symlink(pc.hostPath("E:\\secure"), pc.hostPath("C:\\data\\vault"));
    }
};

TEST_F(LinkedAlias, IsHiddenOnTheSourceSide) {
    TCryptography& w = openOnData();
    EXPECT_EQ(items(*w.compDirList), (Names{"C:\\", "data", "docs"}));
}

TEST_F(LinkedAlias, DecryptIntoTheSecureFolderThroughALinkIsRefusedAndChangesNothing) {
    expectDecryptIntoTheSecureFolderRefused("C:\\data\\vault");
}

// A plain file's name that leads to the container itself, through a link.
TEST_F(LinkedAlias, DecryptOverTheContainerItselfIsRefused) {
    writeContainerNamed("E:\\secure\\a.txt.lkf", "a.txt", "alpha");
    const std::string container = pc.read("E:\\secure\\a.txt.lkf");
    fs::create_symlink(pc.hostPath("E:\\secure\\a.txt.lkf"), pc.hostPath("C:\\data\\a.txt"));
    TCryptography& w = openOnData();
    select(*w.secureFiles, {"a.txt.lkf"});
    expectError("File E:\\secure\\a.txt.lkf was not decrypted: C:\\data\\a.txt is that same file.");

    w.decrypt->Click();

    EXPECT_EQ(pc.read("E:\\secure\\a.txt.lkf"), container);
    EXPECT_TRUE(fs::is_symlink(pc.hostPath("C:\\data\\a.txt")));
}

TEST_F(LinkedAlias, EncryptFromTheSecureFolderOrOntoTheSourceItselfIsRefused) {
    // b's container name leads back to b: the wipe would then zero the new container.
    pc.write("C:\\data\\docs\\b.txt", "bravo");
    {
        TCryptography& w = openOnData();
        // Put there after the window's sweep.
        fs::create_symlink(pc.hostPath("C:\\data\\docs\\b.txt"),
                           pc.hostPath("E:\\secure\\b.txt.lkf"));
        w.compDirList->Directory = "C:\\data\\docs";
        select(*w.compFiles, {"b.txt"});
        expectError(
            "File C:\\data\\docs\\b.txt was not encrypted: E:\\secure\\b.txt.lkf is that same file.");
        w.encrypt->Click();
        prompts->verifyDone();
    }
    EXPECT_EQ(pc.read("C:\\data\\docs\\b.txt"), "bravo");
    fs::remove(pc.hostPath("E:\\secure\\b.txt.lkf"));

    writeContainerNamed("E:\\secure\\c.txt.lkf", "c.txt", "charlie");
    const std::string c = pc.read("E:\\secure\\c.txt.lkf");
    TCryptography& w = openOnData();
    showSource(w, "C:\\data\\vault");
    select(*w.compFiles, {"c.txt.lkf"});
    expectError("File C:\\data\\vault\\c.txt.lkf was not encrypted: it is in the secure directory "
                "itself.");

    w.encrypt->Click();

    EXPECT_EQ(pc.names("E:\\secure"), Names{"c.txt.lkf"});
    EXPECT_EQ(pc.read("E:\\secure\\c.txt.lkf"), c);
}

// ---- entries that are no files

class NotAFile : public CommandTest {};

TEST_F(NotAFile, LinkToADeviceIsNotListedAndNothingIsWrittenFromIt) {
    pc.write("C:\\data\\a.txt", "alpha");
    fs::create_symlink("/dev/zero", pc.hostPath("C:\\data\\zero"));
    ASSERT_EQ(::mkfifo(pc.hostPath("C:\\data\\pipe").c_str(), 0600), 0);
    TCryptography& w = openOnData();
    EXPECT_EQ(items(*w.compFiles), Names{"a.txt"});

    // Selected while it was a file; a device by the time the command reads it.
    select(*w.compFiles, {"a.txt"});
    fs::remove(pc.hostPath("C:\\data\\a.txt"));
    fs::create_symlink("/dev/zero", pc.hostPath("C:\\data\\a.txt"));
    const std::uint64_t before = pc.host().bytesWritten('E');
    expectInformation("Error opening C:\\data\\a.txt!");

    w.encrypt->Click();

    EXPECT_EQ(pc.host().bytesWritten('E'), before);
    EXPECT_EQ(pc.names("E:\\secure"), Names{});
}

TEST_F(NotAFile, FifoInTheSecureFolderIsLeftAloneAndNeverADestination) {
    ASSERT_EQ(::mkfifo(pc.hostPath("E:\\secure\\waiting").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(pc.hostPath("C:\\data\\notes").c_str(), 0600), 0);
    writeContainerNamed("E:\\secure\\notes.lkf", "notes", "the notes");
    TCryptography& w = openOnData();  // the sweep passes it over without opening it
    EXPECT_EQ(items(*w.secureFiles), Names{"notes.lkf"});

    // A FIFO where the plain file would go is not replaced.
    select(*w.secureFiles, {"notes.lkf"});
    prompts->expectDialog(PromptIcon::Warning,
                          "File C:\\data\\notes exists in source directory, replace it?", kYesNo,
                          PromptAnswer::Yes);
    expectError("File E:\\secure\\notes.lkf decrypt failed!");

    w.decrypt->Click();

    struct stat st {};
    ASSERT_EQ(::lstat(pc.hostPath("C:\\data\\notes").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(pc.hostPath("E:\\secure\\waiting").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(pc.exists("E:\\secure\\notes.lkf"));
    expectNoWorkFilesLeft();
}

}  // namespace
}  // namespace pellix::test
