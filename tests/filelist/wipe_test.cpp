// SPDX-License-Identifier: GPL-3.0-or-later
// The wipe: one pass of zeros over the file's whole length, forced to the disk, then the delete;
// and what its two callers do when the file cannot be opened or the heap has no block for it.

#include "src/filelist/wipe.h"

#include <fstream>

#include "tests/support/allocfault/alloc_fault.h"
#include "tests/filelist/commands_fixture.h"
#include "tests/support/host_kind.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;

class Wipe : public ::testing::Test {
  protected:
    WipeOutcome wipe(const std::string& path) {
        WipeBlock block = obtainWipeBlock();
        EXPECT_NE(block, nullptr);
        int fd = openForWipe(path);
        EXPECT_GE(fd, 0) << path;
        return wipeFile(fd, std::move(block), path);
    }
    TempPc pc{"E"};
};

TEST_F(Wipe, WholeLengthInBlocksOfAtMost4096ThenDeleted) {
    const struct {
        std::size_t length;
        std::vector<std::size_t> writes;
    } cases[] = {
        {0, {0}}, {1, {1}}, {4096, {4096}}, {4097, {4096, 1}}, {10000, {4096, 4096, 1808}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string path = "E:\\f" + std::to_string(c.length) + ".bin";
        pc.write(path, std::string(c.length, 'x'));
        pc.host().recordWrites(path);
        WipeOutcome done = wipe(path);
        EXPECT_TRUE(done.overwritten);
        EXPECT_TRUE(done.deleted);
        EXPECT_EQ(pc.host().writesTo(path), c.writes);
        EXPECT_FALSE(pc.exists(path));
    }
}

TEST_F(Wipe, FileKeepsItsLengthAndHoldsOnlyZerosBeforeItGoes) {
    // In a read-only folder the delete is refused, which leaves the overwritten file to look at.
    PELLIX_POSIX_HOST_ONLY();
    pc.mkdir("E:\\ro");
    pc.write("E:\\ro\\f.bin", std::string(9000, 'x'));
    readOnly(pc.hostPath("E:\\ro"));
    WipeOutcome done = wipe("E:\\ro\\f.bin");
    EXPECT_TRUE(done.overwritten);
    EXPECT_FALSE(done.deleted);
    EXPECT_EQ(pc.read("E:\\ro\\f.bin"), std::string(9000, '\0'));
}

TEST_F(Wipe, MissingOrReadOnlyFilesCannotBeOpenedAndNothingIsCreated) {
    EXPECT_EQ(openForWipe("E:\\missing.bin"), -1);
    EXPECT_FALSE(pc.exists("E:\\missing.bin"));
    pc.write("E:\\ro.bin", "keep");
    readOnly(pc.hostPath("E:\\ro.bin"));
    EXPECT_EQ(openForWipe("E:\\ro.bin"), -1);
    EXPECT_EQ(pc.read("E:\\ro.bin"), "keep");
}

TEST_F(Wipe, FileThatCannotBeOverwrittenWholeIsStillDeletedAndSaysSo) {
    pc.write("E:\\f.bin", std::string(10000, 'x'));
    pc.host().failWritesAfter('E', 5000);
    WipeOutcome done = wipe("E:\\f.bin");
    EXPECT_FALSE(done.overwritten);
    EXPECT_TRUE(done.deleted);
    EXPECT_FALSE(pc.exists("E:\\f.bin"));
}

// ---- the callers: their order of the steps, their messages, the end of the process

// Yes wherever there is a Yes, else OK; every box goes to a file as a line, for the parent.
class RecordingPrompter : public Prompter {
  public:
    explicit RecordingPrompter(fs::path file) : file_(std::move(file)) {}
    PromptAnswer ask(const Prompt& p) override {
        std::ofstream(file_, std::ios::app) << describe(p) << '\n';
        for (PromptButton b : p.buttons)
            if (b == PromptButton::Yes) return PromptAnswer::Yes;
        return PromptAnswer::Ok;
    }

  private:
    fs::path file_;
};

class NoWipeBlock : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        style_ = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "fast");  // the child works on the parent's PC
        // Only a forked child has the parent's PC and window; elsewhere a death test starts afresh.
        PELLIX_POSIX_HOST_ONLY();
    }
    void TearDown() override {
        stopRefusing();
        GTEST_FLAG_SET(death_test_style, style_);
        CommandTest::TearDown();
    }
    // Runs the command in a child with the heap refusing the wipe's block.
    void runWithoutBlock(void (TCryptography::*command)(vcl::TObject*)) {
        auto child = [&] {
            auto keep = installPrompter(std::make_unique<RecordingPrompter>(boxes()));
            refuseNextArrayAllocation(kWipeBlockSize);
            (window.get()->*command)(nullptr);
            std::_Exit(9);  // the command came back: it did not end the process
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
    fs::path boxes() { return pc.root() / "boxes"; }
    std::vector<std::string> shown() {
        std::vector<std::string> lines;
        std::ifstream in(boxes());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static std::string box(PromptKind kind, PromptIcon icon, const std::string& caption,
                           const std::string& text, std::vector<PromptButton> buttons) {
        return describe({kind, caption, text, icon, std::move(buttons)});
    }
    std::string style_;
};

TEST_F(NoWipeBlock, EncryptOpensTheSourceFirstThenEndsTheProgramWithAWindowsBox) {
    pc.write("C:\\data\\a.txt", "alpha");
    openOnData();
    select(*window->compFiles, {"a.txt"});

    runWithoutBlock(&TCryptography::EncrypClick);

    EXPECT_EQ(shown(),
              (std::vector<std::string>{
                  box(PromptKind::MessageDlg, PromptIcon::Information, "Information",
                      "File C:\\data\\a.txt: Encryption was a success! Would you like to delete "
                      "the source file?",
                      kYesNo),
                  box(PromptKind::MessageBox, PromptIcon::None, "Error",
                      "Memory not enough! Quit Now.", {PromptButton::Ok}),
              }));
    EXPECT_EQ(pc.read("C:\\data\\a.txt"), "alpha");
    EXPECT_EQ(decrypted("E:\\secure\\a.txt.lkf"), "alpha");
}

TEST_F(NoWipeBlock, EncryptOfASourceThatCannotBeOpenedNeverAsksForTheBlock) {
    pc.write("C:\\data\\r.txt", "read only");
    readOnly(pc.hostPath("C:\\data\\r.txt"));
    openOnData();
    select(*window->compFiles, {"r.txt"});
    prompts->expectDialog(
        PromptIcon::Information,
        "File C:\\data\\r.txt: Encryption was a success! Would you like to delete the source file?",
        kYesNo, PromptAnswer::Yes);
    expectInformation("Error cleaning file C:\\data\\r.txt!");
    refuseNextArrayAllocation(kWipeBlockSize);

    window->EncrypClick(nullptr);

    EXPECT_TRUE(refusalPending());
    EXPECT_EQ(pc.read("C:\\data\\r.txt"), "read only");
}

TEST_F(NoWipeBlock, DecryptAsksForTheBlockFirstAndDeletesTheFailedOutputUnwiped) {
    writeContainerNamed("E:\\secure\\a.txt.lkf", "a.txt", "under another password");
    std::strcpy(workingPassword, "another1");
    openOnData();
    select(*window->secureFiles, {"a.txt.lkf"});

    runWithoutBlock(&TCryptography::DecryptClick);

    EXPECT_EQ(shown(),
              (std::vector<std::string>{
                  box(PromptKind::ShowMessage, PromptIcon::None, "PellixLock",
                      "The password of file E:\\secure\\a.txt.lkf is mismatch, may be this file is "
                      "encrypted with other password or it is encrypted with other Pellix.",
                      {PromptButton::Ok}),
                  box(PromptKind::MessageDlg, PromptIcon::Error, "Error",
                      "File E:\\secure\\a.txt.lkf decrypt failed!", {PromptButton::Ok}),
                  box(PromptKind::MessageDlg, PromptIcon::Error, "Error",
                      "Memory not enough! Quit now.", {PromptButton::Ok}),
              }));
    EXPECT_EQ(pc.names("C:\\data"), Names{});
    EXPECT_TRUE(pc.exists("E:\\secure\\a.txt.lkf"));
}

}  // namespace
}  // namespace pellix::test
