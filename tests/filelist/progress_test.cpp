// SPDX-License-Identifier: GPL-3.0-or-later
// Long work shows a progress box after half a second and can be cancelled where it can stop.

#include "tests/filelist/progress_fixture.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;

// Each size runs in both directions with a single slow drive, so whether the box appears depends
// on how long the work takes and not on the command. The cases share one window and two file
// names, so each must clean up for the next.
TEST_F(Progress, ShowsForLongWorkOnlyWithWhatIsDoneToWhichFile) {
    const struct Case {
        const char* name;
        bool encrypt;
        const std::string& content;
        const char* text;  // "" for no box
    } cases[] = {
        {"short encrypt", true, kShort, ""},
        {"long encrypt", true, kLong, "Encrypting C:\\data\\f.bin"},
        {"short decrypt", false, kShort, ""},
        {"long decrypt", false, kLong, "Decrypting E:\\secure\\f.bin.lkf"},
    };
    openOnData();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset a short case would still hold what the box of the case before it
        // showed.
        seen = {};
        // The case before may have slowed either drive. Both go back to zero, then the one this
        // case reads its input from is slowed: C: for an encrypt, E: for a decrypt.
        pc.host().transfersTake('C', 0);
        pc.host().transfersTake('E', 0);
        if (c.encrypt) {
            pc.write("C:\\data\\f.bin", c.content);
            slow('C');
        } else {
            writeContainerNamed("E:\\secure\\f.bin.lkf", "f.bin", c.content);
            slow('E');
        }
        // The window was opened before this case's file was written, so its lists are read again
        // before select looks for the name.
        reread();
        // An empty prefix matches any text, so a box that wrongly comes up in a short case is
        // caught too, whatever it says.
        auto when = onBox("");
        if (c.encrypt) {
            select(*window->compFiles, {"f.bin"});
            prompts->expectDialog(PromptIcon::Information,
                                  "File C:\\data\\f.bin: Encryption was a success! Would you like "
                                  "to delete the source file?",
                                  kYesNo, PromptAnswer::No);
            window->EncrypClick(nullptr);
        } else {
            select(*window->secureFiles, {"f.bin.lkf"});
            prompts->expectDialog(PromptIcon::Information,
                                  "File E:\\secure\\f.bin.lkf: Decryption was a success! Would you "
                                  "like to delete the encrypted file in secure directory?",
                                  kYesNo, PromptAnswer::No);
            window->DecryptClick(nullptr);
        }
        prompts->verifyDone();
        // An empty text in the table means no box: "short encrypt" needs happened() to be false,
        // "long encrypt" needs it to be true.
        EXPECT_EQ(when->happened(), *c.text != '\0');
        if (when->happened()) {
            EXPECT_EQ(seen.text, c.text);
            // A command on one chosen file shows no count. The sweep does, even for a single file:
            // see "File 1 of 1" further down.
            EXPECT_EQ(seen.count, "");
            EXPECT_TRUE(seen.cancelShown);
            EXPECT_TRUE(seen.closeBox);  // it cancels as Cancel does
            // Up after half a second of about two: part of the way.
            EXPECT_GT(seen.position, 0);
            EXPECT_LT(seen.position, 1000);
            EXPECT_EQ(seen.cursor, vcl::crAppStart);
        }
        expectNoBoxLeft();
        // Checks the result in plain content either way: an encrypt by opening its container, a
        // decrypt by reading the file it made.
        if (c.encrypt)
            EXPECT_EQ(opened("E:\\secure\\f.bin.lkf").first, c.content);
        else
            EXPECT_EQ(pc.read("C:\\data\\f.bin"), c.content);
        // If these stayed, the next encrypt would find f.bin.lkf in place and ask whether to
        // replace it, a question no case here expects.
        fs::remove(pc.hostPath("C:\\data\\f.bin"));
        fs::remove(pc.hostPath("E:\\secure\\f.bin.lkf"));
    }
}

// Esc is pressed from inside the command, as soon as the encrypting box is seen. A second file is
// chosen as well, to show that the cancel ends the whole command and not just the file at hand.
TEST_F(Progress, CancelledEncryptLeavesTheOlderContainerAndTheSourceAndEndsTheCommand) {
    const std::string source = "C:\\data\\big.bin", container = "E:\\secure\\big.bin.lkf";
    pc.write(source, kLong);
    pc.write("C:\\data\\next.txt", "the next file");
    writeContainerNamed(container, "big.bin", "the older version");
    // The stored bytes are kept, not the text inside, so any change to the container shows up in
    // the comparison after the cancel.
    const std::string olderBytes = pc.read(container);
    openOnData();
    select(*window->compFiles, {"big.bin", "next.txt"});
    slow('C');

    auto when = onBox("Encrypting", escape);
    // With two files chosen the question also offers an answer for all of them; the tests that
    // choose one file get kYesNo here.
    prompts->expectDialog(PromptIcon::Error,
                          "File " + container + " exists in secure directory, replace it?",
                          kYesNoToAll, PromptAnswer::Yes);
    expectInformation("Encrypting " + source + " was cancelled. Nothing was changed.");
    window->EncrypClick(nullptr);
    prompts->verifyDone();

    EXPECT_TRUE(when->happened());
    EXPECT_EQ(pc.read(container), olderBytes);
    EXPECT_EQ(pc.read(source), kLong);
    EXPECT_FALSE(pc.exists("E:\\secure\\next.txt.lkf"));  // the command ended at the cancel
    expectNoPlainDataLeftInWorkFiles();
    expectNoBoxLeft();
    EXPECT_EQ(items(*window->secureFiles), Names{"big.bin.lkf"});
}

// The copy of a container from the work folder on C: onto the Pellix drive E: is the long part of
// the work when E: is a slow stick: the cipher is over before the box comes up.
class CopyProgress : public Progress {
  protected:
    // Once the box is up and the copy has put bytes under its hidden name on E:, keeps the names
    // staged there and the work file, then then(box).
    std::unique_ptr<guitest::When> duringCopy(std::function<void(vcl::TForm&)> then) {
        // The box alone is not enough, as it could be up before the copy has begun. Waiting for
        // staged bytes makes sure that a cancel lands in the copy and not in an earlier step.
        return std::make_unique<guitest::When>(
            [this] { return box() && stagedBytes() > 0; },
            [this, then] {
                // Text and count are the two parts of seen filled in here. The others keep their
                // defaults, so tests built on duringCopy must not check them.
                seen.text = shown("progressText");
                seen.count = shown("progressCount");
                // These names have to be taken now: after a cancel or a finished copy the files
                // are gone, and the tests check just that.
                staged = hiddenIn("E:\\secure");
                workFile = tempFile;
                // Runs last because it may cancel the work, and everything above must be recorded
                // by then. An empty function lets the copy run on.
                if (then) then(*box());
            });
    }
    // Adds up the staged copies and leaves out the note, whose own bytes would otherwise look like
    // a copy under way. The length test comes first because size() - 5 would wrap round for a
    // shorter name. For ".CDk3x9q2.part", 14 characters, the comparison starts at 9.
    std::uintmax_t stagedBytes() {
        std::uintmax_t bytes = 0;
        for (const std::string& name : hiddenIn("E:\\secure"))
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
                bytes += fs::file_size(pc.hostPath("E:\\secure\\" + name));
        return bytes;
    }

    // This and workFile are filled when the condition of duringCopy is met, so they mean something
    // only once happened() is true. A test with several cases clears them between cases.
    Names staged;
    std::string workFile;
};

TEST_F(CopyProgress, CancelDuringTheCopyLeavesTheOlderContainerAndTheSourceAndNoStagedCopy) {
    const std::string source = "C:\\data\\big.bin", container = "E:\\secure\\big.bin.lkf";
    const struct Case {
        const char* name;
        bool older;
        // A plain function pointer will do, since escape and clickCancel are static members of the
        // fixture.
        void (*cancel)(vcl::TForm&);
    } cases[] = {
        {"replacing, Escape", true, escape},
        {"new, Cancel", false, clickCancel},
    };
    // Written once for both cases: a cancel must leave the source whole, which each pass checks at
    // its end.
    pc.write(source, kLong);
    openOnData();
    slow('E');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen = {};
        staged.clear();
        workFile.clear();
        std::string olderBytes;
        if (c.older) {
            writeContainerNamed(container, "big.bin", "the older version");
            olderBytes = pc.read(container);
        }
        pc.write("C:\\data\\next.txt", "the next file");
        reread();
        select(*window->compFiles, {"big.bin", "next.txt"});

        auto when = duringCopy(c.cancel);
        if (c.older)
            prompts->expectDialog(PromptIcon::Error,
                                  "File " + container + " exists in secure directory, replace it?",
                                  kYesNoToAll, PromptAnswer::Yes);
        expectInformation("Encrypting " + source + " was cancelled. Nothing was changed.");
        window->EncrypClick(nullptr);
        prompts->verifyDone();

        // Stops here if the copy was never seen, since the names checked below would then be
        // empty.
        ASSERT_TRUE(when->happened());
        EXPECT_EQ(seen.text, "Encrypting " + source);
        // Cancelled while the copy was under way: its hidden name and its note were on E:.
        ASSERT_EQ(staged.size(), 2u);
        // With an empty name the next check would say nothing about the work file.
        EXPECT_FALSE(workFile.empty());
        EXPECT_FALSE(pc.exists(workFile));
        if (c.older)
            EXPECT_EQ(pc.read(container), olderBytes);
        else
            EXPECT_FALSE(pc.exists(container));
        EXPECT_EQ(pc.read(source), kLong);
        EXPECT_FALSE(pc.exists("E:\\secure\\next.txt.lkf"));  // the command ended at the cancel
        expectNoPlainDataLeftInWorkFiles();
        expectNoBoxLeft();
        // The first case leaves its older container in place. It has to go, or the second case
        // would not start without one. Where there is no file, remove just returns false.
        fs::remove(pc.hostPath(container));
    }
}

TEST_F(CopyProgress, ACopyThatRunsToTheEndPutsTheContainerInPlace) {
    const std::string source = "C:\\data\\big.bin", container = "E:\\secure\\big.bin.lkf";
    pc.write(source, kLong);
    writeContainerNamed(container, "big.bin", "the older version");
    openOnData();
    select(*window->compFiles, {"big.bin"});
    slow('E');

    // Watches without cancelling, to show that the box and the hidden copy were there in a run
    // that succeeds.
    auto when = duringCopy({});
    prompts->expectDialog(PromptIcon::Error,
                          "File " + container + " exists in secure directory, replace it?",
                          kYesNo, PromptAnswer::Yes);
    prompts->expectDialog(PromptIcon::Information,
                          "File " + source +
                              ": Encryption was a success! Would you like to delete the source "
                              "file?",
                          kYesNo, PromptAnswer::No);
    window->EncrypClick(nullptr);
    prompts->verifyDone();

    ASSERT_TRUE(when->happened());
    EXPECT_EQ(seen.text, "Encrypting " + source);
    // The long content, not "the older version", shows that the new container took the place of
    // the old one.
    EXPECT_EQ(decrypted(container), kLong);
    EXPECT_EQ(pc.read(source), kLong);
    EXPECT_FALSE(pc.exists(workFile));
    expectNoPlainDataLeftInWorkFiles();
    expectNoBoxLeft();
}

// The sweep runs while the window opens, so the slow drive, the watcher and the expected message
// must all be set up before openOnData.
TEST_F(CopyProgress, CancelDuringTheSweepsCopyLeavesThePlainFileAlone) {
    pc.write("E:\\secure\\a.bin", kLong);
    slow('E');

    auto when = duringCopy(escape);
    expectInformation("Encrypting E:\\secure\\a.bin was cancelled. Nothing was changed: the plain "
                      "files left in E:\\secure are encrypted when the file window next opens.");
    openOnData();
    prompts->verifyDone();

    ASSERT_TRUE(when->happened());
    EXPECT_EQ(seen.count, "File 1 of 1");
    EXPECT_EQ(staged.size(), 2u);
    EXPECT_FALSE(pc.exists(workFile));
    EXPECT_EQ(pc.names("E:\\secure"), Names{"a.bin"});
    EXPECT_EQ(pc.read("E:\\secure\\a.bin"), kLong);
    expectNoPlainDataLeftInWorkFiles();
    expectNoBoxLeft();
}

// The slow drive is E:, where the container is read from. The question about the older plain file
// is answered Yes, so that file survives because of the cancel and not because of the answer.
TEST_F(Progress, CancelledDecryptWipesItsWorkFileAndLeavesTheDestinationAndTheContainer) {
    const std::string container = "E:\\secure\\big.bin.lkf", destination = "C:\\data\\big.bin";
    writeContainerNamed(container, "big.bin", kLong);
    writeContainerNamed("E:\\secure\\next.txt.lkf", "next.txt", "the next file");
    const std::string containerBytes = pc.read(container);
    pc.write(destination, "the older plain file");
    openOnData();
    select(*window->secureFiles, {"big.bin.lkf", "next.txt.lkf"});
    slow('E');

    auto when = onBox("Decrypting", clickCancel);
    prompts->expectDialog(PromptIcon::Warning,
                          "File " + destination + " exists in source directory, replace it?",
                          kYesNoToAll, PromptAnswer::Yes);
    expectInformation("Decrypting " + container + " was cancelled. Nothing was changed.");
    window->DecryptClick(nullptr);
    prompts->verifyDone();

    EXPECT_TRUE(when->happened());
    EXPECT_EQ(pc.read(destination), "the older plain file");
    EXPECT_EQ(pc.read(container), containerBytes);
    EXPECT_FALSE(pc.exists("C:\\data\\next.txt"));
    // Matters most for a decrypt, which works on plain data: any file still in C:\Temp must read
    // as empty.
    expectNoPlainDataLeftInWorkFiles();
    expectNoBoxLeft();
}

// Two plain files, cancelled at the first: neither may be encrypted or lost, and the following
// opening must pick up both.
TEST_F(Progress, CancelledSweepLeavesThePlainFilesForTheNextOpening) {
    pc.write("E:\\secure\\a.bin", kLong);
    pc.write("E:\\secure\\b.bin", kLong);
    slow('E');

    auto when = onBox("Encrypting", escape);
    expectInformation("Encrypting E:\\secure\\a.bin was cancelled. Nothing was changed: the plain "
                      "files left in E:\\secure are encrypted when the file window next opens.");
    openOnData();
    prompts->verifyDone();

    EXPECT_TRUE(when->happened());
    EXPECT_EQ(seen.text, "Encrypting E:\\secure\\a.bin");
    EXPECT_EQ(seen.count, "File 1 of 2");
    EXPECT_EQ(pc.names("E:\\secure"), (Names{"a.bin", "b.bin"}));
    EXPECT_EQ(pc.read("E:\\secure\\b.bin"), kLong);
    expectNoPlainDataLeftInWorkFiles();
    expectNoBoxLeft();

    // The next opening sweeps them.
    pc.host().transfersTake('E', 0);
    // The sweep belongs to opening the window, so the first window is destroyed before another is
    // opened. E: is fast again by now, and no message is expected this time.
    window.reset();
    openOnData();
    EXPECT_EQ(pc.names("E:\\secure"), (Names{"a.bin.lkf", "b.bin.lkf"}));
}

TEST_F(Progress, TheWipeShowsProgressButCannotBeCancelled) {
    const std::string source = "C:\\data\\big.bin";
    pc.write(source, kLong);
    openOnData();
    select(*window->compFiles, {"big.bin"});
    slow('C');

    // The same command may show an "Encrypting" box first. Waiting for "Wiping" keeps the Esc away
    // from that one, where it would cancel the encryption.
    auto when = onBox("Wiping", escape);
    prompts->expectDialog(PromptIcon::Information,
                          "File " + source +
                              ": Encryption was a success! Would you like to delete the source "
                              "file?",
                          kYesNo, PromptAnswer::Yes);
    window->EncrypClick(nullptr);
    prompts->verifyDone();  // no box for the Esc

    EXPECT_TRUE(when->happened());
    EXPECT_EQ(seen.text, "Wiping " + source);
    EXPECT_FALSE(seen.cancelShown);
    EXPECT_FALSE(seen.closeBox);  // none that would do nothing
    // The source is gone although Esc was pressed, so the wipe ran to its end.
    EXPECT_FALSE(pc.exists(source));
    EXPECT_EQ(decrypted("E:\\secure\\big.bin.lkf"), kLong);
    expectNoBoxLeft();
}

}  // namespace
}  // namespace pellix::test
