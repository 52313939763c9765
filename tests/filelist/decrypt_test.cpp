// SPDX-License-Identifier: GPL-3.0-or-later
// The Decrypt command: selected containers become plain files in the source folder under the
// names stored in them; a plain file there is replaced only by a complete decryption, and a
// failed one leaves nothing of itself behind.

#include "tests/filelist/commands_fixture.h"
#include "tests/support/host_kind.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using namespace vcl;

class Decrypt : public CommandTest {
  protected:
    void expectReplace(const std::string& destination, PromptAnswer answer,
                       const std::vector<PromptButton>& buttons = kYesNo) {
        prompts->expectDialog(PromptIcon::Warning,
                              "File " + destination + " exists in source directory, replace it?",
                              buttons, answer);
    }
    void expectSuccess(const std::string& container, PromptAnswer answer,
                       const std::vector<PromptButton>& buttons = kYesNo) {
        prompts->expectDialog(PromptIcon::Information,
                              "File " + container +
                                  ": Decryption was a success! Would you like to delete the "
                                  "encrypted file in secure directory?",
                              buttons, answer);
    }
    void expectFailed(const std::string& container) {
        expectError("File " + container + " decrypt failed!");
    }
    void expectDamaged(const std::string& container) {
        expectError("File " + container +
                    " is a damaged encrypted file: it holds no usable file name.");
    }
    void expectMismatch(const std::string& container) {
        prompts->expectShowMessage("The password of file " + container +
                                   " is mismatch, may be this file is encrypted with other "
                                   "password or it is encrypted with other Pellix.");
    }
};

TEST_F(Decrypt, NothingSelectedIsSaidAndNothingHappens) {
    writeContainerNamed("E:\\secure\\a.txt.lkf", "a.txt", "alpha");
    TCryptography& w = openOnData();
    expectInformation("NO file selected to decrypt.");

    w.decrypt->Click();

    EXPECT_EQ(pc.names("C:\\data"), Names{});
}

TEST_F(Decrypt, PlainFileGetsTheNameStoredInTheContainer) {
    writeContainerNamed("E:\\secure\\report.doc.lkf", "notes.txt", "the notes");
    writeContainerNamed("E:\\secure\\kept.lkf", "kept.txt", "kept");
    // A name with a folder part is written into the source folder under its last part only.
    writeContainerNamed("E:\\secure\\deep.lkf", "D:\\far\\away\\deep.txt", "deep");
    TCryptography& w = openOnData();
    select(*w.secureFiles, {"deep.lkf", "kept.lkf", "report.doc.lkf"});
    // The success prompt comes once the item is no longer selected; a Yes deletes the container.
    std::vector<std::vector<int>> seen;
    expectSuccess("E:\\secure\\deep.lkf", PromptAnswer::Yes, kYesNoToAll);
    expectSuccess("E:\\secure\\kept.lkf", PromptAnswer::Closed, kYesNoToAll);
    expectSuccess("E:\\secure\\report.doc.lkf", PromptAnswer::No, kYesNoToAll);
    {
        SpyScope spy(*prompts, [&](const Prompt&) { seen.push_back(selection(*w.secureFiles)); });
        w.decrypt->Click();
    }

    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{1, 2}, {2}, {}}));
    EXPECT_EQ(pc.names("C:\\data"), (Names{"deep.txt", "kept.txt", "notes.txt"}));
    EXPECT_EQ(pc.read("C:\\data\\notes.txt"), "the notes");
    EXPECT_EQ(pc.read("C:\\data\\deep.txt"), "deep");
    EXPECT_EQ(pc.names("E:\\secure"), (Names{"kept.lkf", "report.doc.lkf"}));
    EXPECT_EQ(items(*w.secureFiles), (Names{"kept.lkf", "report.doc.lkf"}));
    EXPECT_EQ(items(*w.compFiles), (Names{"deep.txt", "kept.txt", "notes.txt"}));
    EXPECT_EQ(selection(*w.secureFiles), std::vector<int>{});
    EXPECT_FALSE(pc.exists("C:\\far"));
    expectNoWorkFilesLeft();
}

// Stored names are cut at their last backslash, slash or colon, whichever comes last, so that no
// folder part, drive or ".." step of any of those forms reaches out of the source folder.
TEST_F(Decrypt, StoredNamesAreCutAtTheirLastBackslashSlashOrColon) {
    const struct {
        const char* container;
        const char* storedName;
        const char* restored;
    } cases[] = {
        {"back.lkf", "D:\\far\\back.txt", "back.txt"},
        {"slash.lkf", "far/away/slash.txt", "slash.txt"},
        {"colon.lkf", "C:colon.txt", "colon.txt"},
        {"upslash.lkf", "../../upslash.txt", "upslash.txt"},
        {"upback.lkf", "..\\..\\upback.txt", "upback.txt"},
        {"upcolon.lkf", "..:..:upcolon.txt", "upcolon.txt"},
        {"mixed.lkf", "a\\b/c:mixed.txt", "mixed.txt"},
        {"mixed2.lkf", "a:b/c\\mixed2.txt", "mixed2.txt"},
    };
    for (auto& c : cases)
        writeContainerNamed(std::string("E:\\secure\\") + c.container, c.storedName, c.container);
    TCryptography& w = openOnData();
    Names expected;
    for (auto& c : cases) {
        select(*w.secureFiles, {c.container});
        expected.push_back(c.restored);
    }
    for (const std::string& name : items(*w.secureFiles))
        expectSuccess("E:\\secure\\" + name, PromptAnswer::No, kYesNoToAll);

    w.decrypt->Click();

    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pc.names("C:\\data"), expected);
    for (auto& c : cases)
        EXPECT_EQ(pc.read(std::string("C:\\data\\") + c.restored), c.container) << c.storedName;
    EXPECT_EQ(pc.names("C:\\"), (Names{"Temp", "data"}));
}

TEST_F(Decrypt, PlainFileInTheSecureFolderIsNotAnEncryptedFile) {
    TCryptography& w = openOnData();
    // Put there behind the window's back, after its sweep.
    pc.write("E:\\secure\\plain.txt", "plain");
    w.secureFiles->Update();
    select(*w.secureFiles, {"plain.txt"});
    prompts->expectShowMessage("File E:\\secure\\plain.txt is not an encrypted file.");

    w.decrypt->Click();

    EXPECT_EQ(pc.read("E:\\secure\\plain.txt"), "plain");
    EXPECT_EQ(pc.names("C:\\data"), Names{});
    // Not held open: it can go at once.
    EXPECT_EQ(crt::remove("E:\\secure\\plain.txt"), 0);
}

TEST_F(Decrypt, ReplacePromptClosedByItsBoxGoesOnAndEscSkips) {
    // Esc answers No on a Yes/No box; the close box answers neither.
    writeContainerNamed("E:\\secure\\a.txt.lkf", "a.txt", "alpha, newer");
    writeContainerNamed("E:\\secure\\b.txt.lkf", "b.txt", "bravo, newer");
    pc.write("C:\\data\\a.txt", "alpha, older");
    pc.write("C:\\data\\b.txt", "bravo, older");
    TCryptography& w = openOnData();
    select(*w.secureFiles, {"a.txt.lkf", "b.txt.lkf"});
    expectReplace("C:\\data\\a.txt", PromptAnswer::Closed, kYesNoToAll);
    expectSuccess("E:\\secure\\a.txt.lkf", PromptAnswer::No, kYesNoToAll);
    expectReplace("C:\\data\\b.txt", PromptAnswer::No, kYesNoToAll);

    w.decrypt->Click();

    EXPECT_EQ(pc.read("C:\\data\\a.txt"), "alpha, newer");
    EXPECT_EQ(pc.read("C:\\data\\b.txt"), "bravo, older");
    EXPECT_EQ(pc.names("E:\\secure"), (Names{"a.txt.lkf", "b.txt.lkf"}));
    expectNoWorkFilesLeft();
}

// Over several files each question also offers an answer for all, which stands for that question
// for the rest of the run.
TEST_F(Decrypt, AnAnswerForAllHoldsForTheRestOfTheRun) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        writeContainerNamed(std::string("E:\\secure\\") + name + ".lkf", name,
                            std::string("new ") + name);
    for (const char* name : {"b.txt", "c.txt", "d.txt"})
        pc.write(std::string("C:\\data\\") + name, std::string("old ") + name);
    TCryptography& w = openOnData();
    select(*w.secureFiles, {"a.txt.lkf", "b.txt.lkf", "c.txt.lkf", "d.txt.lkf"});
    expectSuccess("E:\\secure\\a.txt.lkf", PromptAnswer::YesToAll, kYesNoToAll);
    expectReplace("C:\\data\\b.txt", PromptAnswer::Yes, kYesNoToAll);
    expectReplace("C:\\data\\c.txt", PromptAnswer::NoToAll, kYesNoToAll);

    w.decrypt->Click();
    prompts->verifyDone();

    EXPECT_EQ(pc.read("C:\\data\\a.txt"), "new a.txt");
    EXPECT_EQ(pc.read("C:\\data\\b.txt"), "new b.txt");
    EXPECT_EQ(pc.read("C:\\data\\c.txt"), "old c.txt");
    EXPECT_EQ(pc.read("C:\\data\\d.txt"), "old d.txt");
    // The decrypted ones went without a further question; the skipped ones stay.
    EXPECT_EQ(pc.names("E:\\secure"), (Names{"c.txt.lkf", "d.txt.lkf"}));
    expectNoWorkFilesLeft();
}

// A stored name longer than file systems take cannot be written: refused with the reason, before
// anything is made.
TEST_F(Decrypt, AStoredNameTooLongForAFileNameIsRefusedWithTheReason) {
    const std::string name = std::string(300, 'n') + ".txt";
    writeContainerNamed("E:\\secure\\long.lkf", name, "long");
    TCryptography& w = openOnData();
    select(*w.secureFiles, {"long.lkf"});
    expectError("File E:\\secure\\long.lkf was not decrypted: the name it holds is too long for "
                "this system in C:\\data\\.");

    w.decrypt->Click();

    EXPECT_EQ(pc.names("C:\\data"), Names{});
    EXPECT_EQ(pc.names("E:\\secure"), Names{"long.lkf"});
    expectNoWorkFilesLeft();
}

TEST_F(Decrypt, WrongPasswordLeavesNoFileAndKeepsTheOlderOne) {
    writeContainerNamed("E:\\secure\\a.txt.lkf", "a.txt", "alpha, other password");
    writeContainerNamed("E:\\secure\\b.txt.lkf", "b.txt", "bravo, other password");
    const std::string containerA = pc.read("E:\\secure\\a.txt.lkf");
    pc.write("C:\\data\\b.txt", "bravo, the user's own");
    std::strcpy(workingPassword, "another1");
    TCryptography& w = openOnData();
    select(*w.secureFiles, {"a.txt.lkf", "b.txt.lkf"});
    expectMismatch("E:\\secure\\a.txt.lkf");
    expectFailed("E:\\secure\\a.txt.lkf");
    expectReplace("C:\\data\\b.txt", PromptAnswer::Yes, kYesNoToAll);
    expectMismatch("E:\\secure\\b.txt.lkf");
    expectFailed("E:\\secure\\b.txt.lkf");

    w.decrypt->Click();

    EXPECT_EQ(pc.names("C:\\data"), Names{"b.txt"});
    EXPECT_EQ(pc.read("C:\\data\\b.txt"), "bravo, the user's own");
    EXPECT_EQ(pc.read("E:\\secure\\a.txt.lkf"), containerA);
    EXPECT_EQ(pc.names("E:\\secure"), (Names{"a.txt.lkf", "b.txt.lkf"}));
}

// Stored names that name no file of the source folder, and headers cut short: refused before
// anything is written, in the source folder or anywhere else.
TEST_F(Decrypt, ContainersWithoutAUsableNameAreRefusedAsDamaged) {
    const struct {
        const char* container;
        std::string storedName;
    } cases[] = {
        {"empty.lkf", ""},
        {"dot.lkf", "."},
        {"dotdot.lkf", ".."},
        {"dots.lkf", "...."},
        {"up.lkf", "x\\.."},
        {"upslash.lkf", "x/.."},
        {"upcolon.lkf", "x:.."},
        {"slash.lkf", "x/"},
        {"colon.lkf", "D:"},
        {"colondots.lkf", "D:..."},
        {"folder.lkf", "C:\\data\\sub\\"},
        {"zero.lkf", std::string("\0hidden", 7)},
        {"long.lkf", std::string(512, 'n')},
    };
    for (auto& c : cases)
        writeContainerNamed(std::string("E:\\secure\\") + c.container, c.storedName, "x");
    // A header that ends inside its name.
    writeContainerNamed("E:\\secure\\cut.lkf", "a-long-stored-name.txt", "x");
    fs::resize_file(pc.hostPath("E:\\secure\\cut.lkf"), 16 + 5);
    pc.mkdir("C:\\data\\sub");

    TCryptography& w = openOnData();
    for (int i = 0; i < w.secureFiles->Items->Count; ++i) w.secureFiles->Selected[i] = true;
    for (const std::string& name : items(*w.secureFiles)) expectDamaged("E:\\secure\\" + name);

    w.decrypt->Click();

    EXPECT_EQ(pc.names("C:\\data"), Names{"sub"});
    EXPECT_EQ(pc.names("C:\\data\\sub"), Names{});
    EXPECT_EQ(pc.names("C:\\"), (Names{"Temp", "data"}));
    EXPECT_EQ(pc.names("E:\\secure").size(), std::size(cases) + 1);
}

// The names lkf refuses, the window refuses too: control characters would rewrite the terminal
// of whoever lists the folder (on a Linux host the window used to write "esc\x1B[2J.txt"), and a
// NUL byte cut the name short ("nul\0tail.txt" used to become "nul"). What a path's cut leaves
// behind is not looked at.
TEST_F(Decrypt, StoredNamesWithControlCharactersOrNulBytesAreRefusedAsLkfRefusesThem) {
    const struct {
        const char* container;
        std::string storedName;
        bool control;
    } refused[] = {
        {"esc.lkf", "esc\x1B[2J.txt", true},
        {"tab.lkf", "tab\there.txt", true},
        {"line.lkf", "line\nbreak.txt", true},
        {"del.lkf", "del\x7F.txt", true},
        {"zero.lkf", std::string("nul\0tail.txt", 12), false},  // not "nul": a device on Windows
    };
    for (auto& c : refused)
        writeContainerNamed(std::string("E:\\secure\\") + c.container, c.storedName, "x");
    writeContainerNamed("E:\\secure\\fine.lkf", "ctl\x01\\tab\there\\fine.txt", "fine");

    TCryptography& w = openOnData();
    for (int i = 0; i < w.secureFiles->Items->Count; ++i) w.secureFiles->Selected[i] = true;
    for (const std::string& name : items(*w.secureFiles)) {
        const std::string container = "E:\\secure\\" + name;
        if (name == "fine.lkf") {
            expectSuccess(container, PromptAnswer::No, kYesNoToAll);
            continue;
        }
        bool control = false;
        for (auto& c : refused)
            if (name == c.container) control = c.control;
        if (control)
            expectError("File " + container + " was not decrypted: the file name it holds has "
                        "control characters, which no file name should have.");
        else
            expectDamaged(container);
    }

    w.decrypt->Click();

    EXPECT_EQ(pc.names("C:\\data"), Names{"fine.txt"});
    EXPECT_EQ(pc.read("C:\\data\\fine.txt"), "fine");
    EXPECT_EQ(pc.names("E:\\secure").size(), std::size(refused) + 1);
    expectNoWorkFilesLeft();
}

TEST_F(Decrypt, ReadOnlySourceFolderGetsNothingAndLosesNothing) {
    PELLIX_POSIX_HOST_ONLY();
    writeContainerNamed("E:\\secure\\a.txt.lkf", "a.txt", "alpha, newer");
    pc.write("C:\\data\\a.txt", "alpha, older");
    TCryptography& w = openOnData();
    readOnly(pc.hostPath("C:\\data"));
    select(*w.secureFiles, {"a.txt.lkf"});
    expectReplace("C:\\data\\a.txt", PromptAnswer::Yes);
    prompts->expectMessageBox("Error", "Decryption failed: error open C:\\data\\a.txt!",
                              PromptIcon::Error, {PromptButton::Ok});
    expectFailed("E:\\secure\\a.txt.lkf");

    w.decrypt->Click();

    EXPECT_EQ(pc.names("C:\\data"), Names{"a.txt"});
    EXPECT_EQ(pc.read("C:\\data\\a.txt"), "alpha, older");
    EXPECT_TRUE(pc.exists("E:\\secure\\a.txt.lkf"));
}

// Every way the decryption can fail once it has started: the older plain file stays untouched,
// the container stays, and the work file that may hold part of the plain data is wiped and gone.
struct FailureCase {
    const char* name;
    void (*inject)(SimHost& host);
};

const FailureCase kFailures[] = {
    // The source folder's drive fills up in the middle of the plain file.
    {"DriveFull", [](SimHost& h) { h.failWritesAfter('C', 3000); }},
    {"MoveIntoPlaceRefused", [](SimHost& h) { h.renameFails("C:\\data\\a.txt"); }},
};

class DecryptFailure : public Decrypt, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DecryptFailure, KeepsTheOlderFileAndTheContainer) {
    writeContainerNamed("E:\\secure\\a.txt.lkf", "a.txt", std::string(5000, 'n'));
    const std::string container = pc.read("E:\\secure\\a.txt.lkf");
    for (bool older : {true, false}) {
        SCOPED_TRACE(older ? "over an older file" : "no older file");
        if (older) pc.write("C:\\data\\a.txt", "alpha, older");
        TCryptography& w = openOnData();
        select(*w.secureFiles, {"a.txt.lkf"});
        GetParam().inject(pc.host());
        if (older) expectReplace("C:\\data\\a.txt", PromptAnswer::Yes);
        expectFailed("E:\\secure\\a.txt.lkf");

        w.decrypt->Click();

        pc.host().clearFaults();
        prompts->verifyDone();
        EXPECT_EQ(pc.names("C:\\data"), older ? Names{"a.txt"} : Names{});
        if (older) {
            EXPECT_EQ(pc.read("C:\\data\\a.txt"), "alpha, older");
        }
        EXPECT_EQ(pc.read("E:\\secure\\a.txt.lkf"), container);
        // The item stays selected until the secure side is read again at the end.
        EXPECT_EQ(selection(*w.secureFiles), std::vector<int>{});
        std::error_code ec;
        fs::remove(pc.hostPath("C:\\data\\a.txt"), ec);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, DecryptFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Decrypt, FailedOutputIsOverwrittenWithZerosBeforeItGoes) {
    writeContainerNamed("E:\\secure\\a.txt.lkf", "a.txt", std::string(10000, 'p'));
    TCryptography& w = openOnData();
    select(*w.secureFiles, {"a.txt.lkf"});
    pc.host().failWritesAfter('C', 8000);
    expectFailed("E:\\secure\\a.txt.lkf");
    // The work file's name is fresh; its writes are those of the one hidden file in C:\data.
    std::function<void()> later;
    {
        SpyScope spy(*prompts, [&](const Prompt&) {
            Names hidden = hiddenIn("C:\\data");
            ASSERT_EQ(hidden.size(), 1u);
            pc.host().clearFaults();
            pc.host().recordWrites("C:\\data\\" + hidden[0]);
            EXPECT_EQ(fs::file_size(pc.hostPath("C:\\data\\" + hidden[0])), 8000u);
            // Checked after the box, once the wipe has run.
            later = [this, path = "C:\\data\\" + hidden[0]] {
                EXPECT_EQ(pc.host().writesTo(path), (std::vector<std::size_t>{4096, 3904}));
                EXPECT_FALSE(pc.exists(path));
            };
        });
        w.decrypt->Click();
    }
    ASSERT_TRUE(later);
    later();
    EXPECT_EQ(pc.names("C:\\data"), Names{});
}

// A container cut short (a pulled stick, a copy that a crash ended) decrypts under its password to
// less than its header says. That is no success: the box names the container and the bytes
// missing, no file is replaced, the partial output is overwritten and gone, and deleting the
// container is not offered.
TEST_F(Decrypt, CutContainerIsDamagedAndNothingIsDecrypted) {
    const struct {
        const char* name;
        std::size_t cut;  // bytes taken off the end
        const char* box;
    } cases[] = {
        {"big.bin", 1000, "1000 bytes"},
        {"one.bin", 1, "1 byte"},
        // Nothing left after the password check.
        {"all.bin", 9000, "9000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string container = std::string("E:\\secure\\") + c.name + ".lkf";
        const std::string destination = std::string("C:\\data\\") + c.name;
        writeContainerNamed(container, c.name, std::string(9000, 'p'));
        fs::resize_file(pc.hostPath(container), fs::file_size(pc.hostPath(container)) - c.cut);
        const std::string cut = pc.read(container);
        pc.write(destination, "the user's own file");
        TCryptography& w = openOnData();
        select(*w.secureFiles, {(std::string(c.name) + ".lkf").c_str()});
        expectReplace(destination, PromptAnswer::Yes);
        expectError("File " + container + " is damaged: its content is " + c.box +
                    " shorter than its header says. Nothing was decrypted.");
        std::function<void()> later;
        {
            SpyScope spy(*prompts, [&](const Prompt& p) {
                if (p.text.find("is damaged") == std::string::npos) return;
                Names hidden = hiddenIn("C:\\data");
                ASSERT_EQ(hidden.size(), 1u);
                const std::string work = "C:\\data\\" + hidden[0];
                EXPECT_EQ(fs::file_size(pc.hostPath(work)), 9000u - c.cut);
                pc.host().recordWrites(work);
                later = [this, work, size = 9000u - c.cut] {
                    std::size_t zeros = 0;
                    for (std::size_t n : pc.host().writesTo(work)) zeros += n;
                    EXPECT_EQ(zeros, size);
                    EXPECT_FALSE(pc.exists(work));
                };
            });
            w.decrypt->Click();
        }
        ASSERT_TRUE(later);
        later();
        prompts->verifyDone();
        EXPECT_EQ(pc.names("C:\\data"), Names{c.name});
        EXPECT_EQ(pc.read(destination), "the user's own file");
        EXPECT_EQ(pc.read(container), cut);
        window.reset();
        fs::remove(pc.hostPath(destination));
    }
}

// The work file that stood in for the destination cannot be opened for its wipe: the box names
// the destination the user chose, not the hidden work file that appears in no list.
TEST_F(Decrypt, ErrorOpeningNamesTheDestination) {
    writeContainerNamed("E:\\secure\\a.txt.lkf", "a.txt", std::string(10000, 'p'));
    TCryptography& w = openOnData();
    select(*w.secureFiles, {"a.txt.lkf"});
    pc.host().failWritesAfter('C', 8000);
    expectFailed("E:\\secure\\a.txt.lkf");
    expectError("Error opening C:\\data\\a.txt!");
    {
        SpyScope spy(*prompts, [&](const Prompt& p) {
            if (p.text.find("decrypt failed") == std::string::npos) return;
            Names hidden = hiddenIn("C:\\data");
            ASSERT_EQ(hidden.size(), 1u);
            pc.host().cannotOpen("C:\\data\\" + hidden[0]);
        });
        w.decrypt->Click();
    }
    EXPECT_EQ(pc.names("C:\\data"), Names{});
}

}  // namespace
}  // namespace pellix::test
