// The secure folder under other names (a second drive letter on the Pellix drive's folder, a
// linked folder) and entries that are no files (FIFOs, device nodes, links to them): neither is
// ever shown, read or written as the source side's own.

#include <sys/stat.h>

#include "commands_fixture.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using namespace vcl;

class Alias : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // F: is a second letter on the Pellix drive's folder; C:\data\vault leads into the
        // secure folder.
        pc.host().setDrive('F', {(pc.root() / "E").string(), std::nullopt, false});
        fs::create_directory_symlink(pc.hostPath("E:\\secure"), pc.hostPath("C:\\data\\vault"));
        pc.mkdir("C:\\data\\docs");
    }
    // The source side shown on a folder, however it came to be there.
    void showSource(TCryptography& w, const std::string& folder) {
        w.compFiles->Directory = folder;
        ASSERT_EQ(w.compFiles->Directory.get(), folder);
    }
};

TEST_F(Alias, IsHiddenAndNeverOpenedOnTheSourceSide) {
    pc.mkdir("E:\\other");
    TCryptography& w = openOnData();
    EXPECT_EQ(items(*w.compDirList), (Names{"C:\\", "data", "docs"}));

    // Another letter on the Pellix drive's folder: its secure entry goes, the rest stays.
    w.compDrvBox->Drive = 'F';
    EXPECT_EQ(w.compDirList->Directory.get(), "F:\\");
    EXPECT_EQ(items(*w.compDirList), (Names{"F:\\", "other"}));

    // A drive change that lands in the secure folder goes to the root instead.
    pc.host().setCurrentFolder('F', "F:\\secure");
    w.compDrvBox->Drive = 'C';
    w.compDrvBox->Drive = 'F';
    EXPECT_EQ(w.compDirList->Directory.get(), "F:\\");
    EXPECT_EQ(w.compFiles->Directory.get(), "F:\\");
}

// The loss: the source side on the secure folder under another name, a container named
// like the name it stores. Decrypt would write the plain file over the container it reads and
// then delete that plain file as the container.
TEST_F(Alias, DecryptIntoTheSecureFolderIsRefusedAndChangesNothing) {
    writeContainerNamed("E:\\secure\\d", "d", "delta");
    writeContainerNamed("E:\\secure\\e.txt.lkf", "e.txt", "echo");
    const std::string d = pc.read("E:\\secure\\d");
    for (const char* folder : {"F:\\secure", "C:\\data\\vault"}) {
        SCOPED_TRACE(folder);
        TCryptography& w = openOnData();
        showSource(w, folder);
        select(*w.secureFiles, {"d", "e.txt.lkf"});
        pc.host().recordSteps();
        expectError(std::string("File E:\\secure\\d was not decrypted: ") + folder +
                    "\\d would be in the secure directory itself.");
        expectError(std::string("File E:\\secure\\e.txt.lkf was not decrypted: ") + folder +
                    "\\e.txt would be in the secure directory itself.");

        w.decrypt->Click();

        prompts->verifyDone();
        EXPECT_EQ(pc.host().steps(), std::vector<std::string>{});
        EXPECT_EQ(pc.names("E:\\secure"), (Names{"d", "e.txt.lkf"}));
        EXPECT_EQ(pc.read("E:\\secure\\d"), d);
    }
}

// A plain file's name that leads to the container itself, through a link.
TEST_F(Alias, DecryptOverTheContainerItselfIsRefused) {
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

TEST_F(Alias, EncryptFromTheSecureFolderOrOntoTheSourceItselfIsRefused) {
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
