// SPDX-License-Identifier: GPL-3.0-or-later
// Making the file manager window: its controls, the secure folder, the sweep that encrypts the
// plain files found there, and the free-space label.

#include <filesystem>

#include "src/platform/exception.h"
#include "src/filelist/free_space.h"
#include "tests/filelist/window_fixture.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using namespace vcl;

// ---- the form

struct ControlSpec {
    const char* name;
    int left, top, width, height;
    int tabOrder;      // -1 for labels
    const char* text;  // caption of buttons and labels, "" for lists and boxes
    const char* hint;
};

constexpr const char* kFileHint =
    "Click to select, hold down 'Shift' for contiguous or 'Ctrl' for individual select.";

const ControlSpec kControls[] = {
    {"compDrvBox", 22, 41, 252, 26, 0, "", "Click the desired drive."},
    {"compDirList", 22, 78, 252, 108, 1, "", "Click the desired directory."},
    {"compFiles", 22, 224, 252, 273, 2, "", kFileHint},
    {"secureDirList", 421, 56, 252, 130, 3, "", "This directory is fixed, cannot be changed."},
    {"secureFiles", 421, 224, 252, 273, 4, "", kFileHint},
    {"encrypt", 286, 252, 123, 29, 5, "&Encrypt file=>",
     "Select files in source directory and press button to encrypt."},
    {"decrypt", 286, 310, 123, 28, 6, "<= &Decrypt file",
     "Select files in secure directory and press button to decrypt."},
    {"refresh", 297, 368, 104, 28, 7, "&Refresh", "Refresh both sides file listing."},
    {"CryptExit", 295, 426, 106, 28, 8, "D&one", "PellixLock done and quit."},
    {"compLocLbl", 32, 16, 146, 20, -1, "Source file location:", ""},
    {"compFilesLbl", 25, 201, 154, 20, -1, "Select source file(s):", ""},
    {"Label1", 415, 17, 186, 20, -1, "Pellix Secure Directory:", ""},
    {"Label4", 425, 201, 115, 20, -1, "Encrypted files:", ""},
};

class Form : public WindowTest {};

TEST_F(Form, ControlsHaveTheirPlacesTextsHintsAndTabOrder) {
    workFolderFromPasswordCheck();
    TCryptography& w = open();
    EXPECT_EQ(w.Caption.get(), "PellixLock");
    EXPECT_EQ(w.Font->Name.get(), "MS Sans Serif");
    EXPECT_EQ(w.Font->Height.get(), -14);
    for (const ControlSpec& c : kControls) {
        SCOPED_TRACE(c.name);
        auto* control = dynamic_cast<TControl*>(w.FindComponent(c.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->Parent.get(), &w);
        EXPECT_EQ(control->Left.get(), c.left);
        EXPECT_EQ(control->Top.get(), c.top);
        EXPECT_EQ(control->Width.get(), c.width);
        EXPECT_EQ(control->Height.get(), c.height);
        EXPECT_EQ(control->Font->Name.get(), "MS Sans Serif");
        EXPECT_EQ(control->Font->Height.get(), -18);
        EXPECT_EQ(control->Hint.get(), c.hint);
        EXPECT_EQ(control->ShowHint.get(), *c.hint != '\0');
        if (c.tabOrder >= 0) {
            EXPECT_EQ(dynamic_cast<TWinControl*>(control)->TabOrder.get(), c.tabOrder);
        }
        if (auto* b = dynamic_cast<TButton*>(control)) {
            EXPECT_EQ(b->Caption.get(), c.text);
        }
        if (auto* l = dynamic_cast<TLabel*>(control)) {
            EXPECT_EQ(l->Caption.get(), c.text);
        }
        if (auto* list = dynamic_cast<TCustomListBox*>(control)) {
            EXPECT_EQ(list->ItemHeight.get(), 20);
            EXPECT_EQ(list->MultiSelect.get(), dynamic_cast<TFileListBox*>(list) != nullptr);
        }
    }
    EXPECT_EQ(w.compDrvBox->TextCase.get(), tcUpperCase);
    EXPECT_TRUE(w.refresh->Default.get());
    EXPECT_FALSE(w.refresh->Cancel.get());
    EXPECT_TRUE(w.CryptExit->Cancel.get());
    EXPECT_FALSE(w.CryptExit->Default.get());

    // The free-space label keeps the form's smaller font.
    EXPECT_EQ(w.secureDirFree->Left.get(), 616);
    EXPECT_EQ(w.secureDirFree->Top.get(), 41);
    EXPECT_EQ(w.secureDirFree->Width.get(), 57);
    EXPECT_EQ(w.secureDirFree->Height.get(), 16);
    EXPECT_EQ(w.secureDirFree->Alignment.get(), taRightJustify);
    EXPECT_EQ(w.secureDirFree->Font->Height.get(), -14);

    ASSERT_EQ(w.TForm::Menu.get(), w.Menu);
    ASSERT_EQ(w.Menu->Items->Count.get(), 1);
    EXPECT_EQ(w.Menu->Items->Items[0].get(), w.File1);
    EXPECT_EQ(w.File1->Caption.get(), "&File");
    // Change password comes before Quit, which stays the menu's last item.
    ASSERT_EQ(w.File1->Count.get(), 2);
    EXPECT_EQ(w.File1->Items[0].get(), w.ChangePassword);
    EXPECT_EQ(w.ChangePassword->Caption.get(), "&Change password...");
    EXPECT_EQ(w.File1->Items[1].get(), w.Quit);
    EXPECT_EQ(w.Quit->Caption.get(), "&Quit");
    EXPECT_EQ(w.Quit->ShortCut.get(), 16465);
}

TEST_F(Form, DesignedSizeAndTheFrontDialogsSizeBothHoldTheControls) {
    workFolderFromPasswordCheck();
    TCryptography& w = open();
    EXPECT_EQ(w.Left.get(), 263);
    EXPECT_EQ(w.Top.get(), 215);
    EXPECT_EQ(w.Width.get(), 703);
    EXPECT_EQ(w.Height.get(), 583);

    // What the front dialog works out from the controls before it shows the window.
    int height = w.compDrvBox->Height + w.compDirList->Height + w.compFiles->Height +
                 w.compLocLbl->Height + w.compFilesLbl->Height + 100;
    int width = 2 * w.compFiles->Width + w.decrypt->Width + 74;
    EXPECT_EQ(height, 547);
    EXPECT_EQ(width, 701);
    w.Height = height;
    w.Width = width;
    EXPECT_EQ(w.Height.get(), 547);
    EXPECT_EQ(w.Width.get(), 701);
    for (const ControlSpec& c : kControls) {
        SCOPED_TRACE(c.name);
        EXPECT_LE(c.left + c.width, w.ClientWidth.get());
        EXPECT_LE(c.top + c.height, w.ClientHeight.get());
    }
}

// ---- the secure folder

class SecureFolder : public WindowTest {};

TEST_F(SecureFolder, MissingFolderIsCreatedAndShownEmpty) {
    workFolderFromPasswordCheck();
    setFreeSpace('E', 67108864);
    TCryptography& w = open();
    EXPECT_TRUE(fs::is_directory(pc.hostPath("E:\\secure")));
    EXPECT_EQ(w.secureFolder, "E:\\secure");
    EXPECT_EQ(w.secureDirList->Directory.get(), "E:\\secure");
    EXPECT_EQ(w.secureFiles->Directory.get(), "E:\\secure");
    EXPECT_EQ(w.secureFiles->Items->Count.get(), 0);
    EXPECT_EQ(w.secureDirFree->Caption.get(), "64MB Available");
}

TEST_F(SecureFolder, FolderThatCannotBeMadeEndsTheConstructionWithItsMessage) {
    workFolderFromPasswordCheck();
    pc.write("E:\\secure", "a plain file where the folder belongs");
    prompts->expectException("Cannot create E:\\secure directory.");
    try {
        open();
        ADD_FAILURE() << "a window was made";
    } catch (const vcl::Exception& e) {
        EXPECT_EQ(e.Message, "Cannot create E:\\secure directory.");
        // As the front dialog's caller does: the application's exception box shows it.
        Application->HandleException(nullptr);
    }
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(pc.read("E:\\secure"), "a plain file where the folder belongs");
}

// Containers staged by an Encrypt that a crash or a power loss cut short. After a power loss the
// staged file may be the only copy of its file (the final name lost, the source already wiped):
// it goes only when the same container is in place, or when it holds no container at all.
TEST_F(SecureFolder, LeftoverStagedContainersGoOnlyWhenTheyAreOfNoUse) {
    workFolderFromPasswordCheck();
    writeContainerNamed("E:\\secure\\a.txt.lkf", "a.txt", "alpha");
    writeContainerNamed("E:\\secure\\.CDaaaaaa.part", "a.txt", "alpha");
    // Its final name never reached the disk.
    writeContainerNamed("E:\\secure\\.CDbbbbbb.part", "b.txt", "bravo, the only copy");
    // Older or newer than the container in place: which, nothing tells.
    writeContainerNamed("E:\\secure\\c.txt.lkf", "c.txt", "charlie");
    writeContainerNamed("E:\\secure\\.CDcccccc.part", "c.txt", "charlie, other");
    pc.write("E:\\secure\\.CDdddddd.part", "");
    pc.write("E:\\secure\\.CDeeeeee.part", std::string("\xCE\xFA\xAF\xEC", 4) + "0100");
    pc.write("E:\\secure\\.CDnotes", "somebody's hidden file");
    const std::string c = pc.read("E:\\secure\\.CDcccccc.part");

    open();

    EXPECT_EQ(pc.names("E:\\secure"),
              (std::vector<std::string>{".CDcccccc.part", ".CDnotes", "a.txt.lkf", "b.txt.lkf",
                                        "c.txt.lkf"}));
    EXPECT_EQ(pc.read("E:\\secure\\.CDcccccc.part"), c);
    EXPECT_EQ(opened("E:\\secure\\b.txt.lkf"),
              (std::pair<std::string, std::string>{"bravo, the only copy", "b.txt"}));
}

// ---- the sweep

class Sweep : public WindowTest {
  protected:
    // The files the sweep's work files may be in: none but the one FormCreate makes ready.
    void expectOnlyTheReadyWorkFile() {
        std::vector<std::string> left = pc.names("C:\\Temp");
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ("C:\\Temp\\" + left[0], tempFile);
        EXPECT_EQ(pc.read(tempFile), "");
    }
};

TEST_F(Sweep, PlainFilesBecomeContainersAndContainersStay) {
    workFolderFromPasswordCheck();
    pc.write("E:\\secure\\a.txt", "alpha content");
    writeContainer("E:\\secure\\b.txt.lkf", "bravo");
    pc.write("E:\\secure\\c.lkf", "named like a container, but plain");
    writeContainer("E:\\secure\\d", "a container without the extension");
    pc.write("E:\\secure\\e.txt", "");
    std::string b = pc.read("E:\\secure\\b.txt.lkf"), d = pc.read("E:\\secure\\d");
    reportMismatch = 0;

    TCryptography& w = open();

    std::vector<std::string> expected = {"a.txt.lkf", "b.txt.lkf", "c.lkf.lkf", "d", "e.txt.lkf"};
    EXPECT_EQ(pc.names("E:\\secure"), expected);
    EXPECT_EQ(items(*w.secureFiles), expected);
    EXPECT_EQ(pc.read("E:\\secure\\b.txt.lkf"), b);
    EXPECT_EQ(pc.read("E:\\secure\\d"), d);
    EXPECT_EQ(opened("E:\\secure\\a.txt.lkf"),
              std::make_pair(std::string("alpha content"), std::string("a.txt")));
    EXPECT_EQ(
        opened("E:\\secure\\c.lkf.lkf"),
        std::make_pair(std::string("named like a container, but plain"), std::string("c.lkf")));
    EXPECT_EQ(opened("E:\\secure\\e.txt.lkf"), std::make_pair(std::string(), std::string("e.txt")));
    EXPECT_EQ(reportMismatch, 1);
    expectOnlyTheReadyWorkFile();
}

TEST_F(Sweep, FileThatFailsToEncryptIsReportedAndStays) {
    workFolderFromPasswordCheck();
    pc.write("E:\\secure\\f.txt", "unreadable");
    pc.write("E:\\secure\\g.txt", "fine");
    pc.host().cannotRead("E:\\secure\\f.txt");
    prompts->expectDialog(PromptIcon::Error, "File E:\\secure\\f.txt encrypt failed!",
                          {PromptButton::Ok}, PromptAnswer::Ok);

    TCryptography& w = open();

    EXPECT_EQ(pc.names("E:\\secure"), (std::vector<std::string>{"f.txt", "g.txt.lkf"}));
    EXPECT_EQ(pc.read("E:\\secure\\f.txt"), "unreadable");
    EXPECT_EQ(items(*w.secureFiles), (std::vector<std::string>{"f.txt", "g.txt.lkf"}));
    expectOnlyTheReadyWorkFile();
}

TEST_F(Sweep, ExistingContainerNameKeepsThePlainFileAndSaysSoOnce) {
    workFolderFromPasswordCheck();
    pc.write("E:\\secure\\a.txt", "newer plain text");
    writeContainer("E:\\secure\\a.txt.lkf", "the older container");
    std::string older = pc.read("E:\\secure\\a.txt.lkf");
    prompts->expectDialog(PromptIcon::Error,
                          "File E:\\secure\\a.txt was not encrypted: E:\\secure\\a.txt.lkf already "
                          "exists.",
                          {PromptButton::Ok}, PromptAnswer::Ok);

    open();

    EXPECT_EQ(pc.read("E:\\secure\\a.txt"), "newer plain text");
    EXPECT_EQ(pc.read("E:\\secure\\a.txt.lkf"), older);
    expectOnlyTheReadyWorkFile();
}

TEST_F(Sweep, ContainerThatCannotBeMovedInKeepsThePlainFile) {
    workFolderFromPasswordCheck();
    pc.write("E:\\secure\\h.txt", "stays plain");
    pc.host().renameFails("E:\\secure\\h.txt.lkf");
    prompts->expectDialog(PromptIcon::Error, "File E:\\secure\\h.txt encrypt failed!",
                          {PromptButton::Ok}, PromptAnswer::Ok);

    open();

    EXPECT_EQ(pc.names("E:\\secure"), std::vector<std::string>{"h.txt"});
    EXPECT_EQ(pc.read("E:\\secure\\h.txt"), "stays plain");
    expectOnlyTheReadyWorkFile();
}

TEST_F(Sweep, ReadOnlyPlainFileStaysBesideItsContainer) {
    workFolderFromPasswordCheck();
    pc.write("E:\\secure\\r.txt", "read only");
    fs::permissions(pc.hostPath("E:\\secure\\r.txt"), fs::perms::owner_read);

    open();

    EXPECT_EQ(pc.names("E:\\secure"), (std::vector<std::string>{"r.txt", "r.txt.lkf"}));
    EXPECT_EQ(opened("E:\\secure\\r.txt.lkf").first, "read only");
}

TEST_F(Sweep, NothingIsSweptBeforeAPasswordWasAccepted) {
    workFolderFromPasswordCheck();
    encryptionOn = 0;
    pc.write("E:\\secure\\a.txt", "plain");
    reportMismatch = 0;

    TCryptography& w = open();

    EXPECT_EQ(items(*w.secureFiles), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(reportMismatch, 0);
}

TEST_F(Sweep, NewPasswordSettlesTheWorkFolderBeforeTheFirstFile) {
    // A new password: the password check did not prepare the work folder.
    ASSERT_TRUE(tempDir.empty());
    pc.write("E:\\secure\\a.txt", "first run");

    open();

    EXPECT_EQ(tempDir, "C:\\Temp\\");
    EXPECT_EQ(pc.names("E:\\secure"), std::vector<std::string>{"a.txt.lkf"});
    EXPECT_EQ(opened("E:\\secure\\a.txt.lkf").first, "first run");
    expectOnlyTheReadyWorkFile();
}

TEST_F(Sweep, WorkFolderThatCannotBeHadLeavesThePlainFilesAndIsReportedOnce) {
    pc.write("C:\\Temp", "a plain file where the work folder belongs");
    pc.write("E:\\secure\\a.txt", "stays plain");
    // FormCreate tries the folder again right after the construction and reports it.
    prompts->expectException("Cannot create C:\\Temp\\ directory.");

    TCryptography& w = open();

    EXPECT_EQ(pc.names("E:\\secure"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(pc.read("E:\\secure\\a.txt"), "stays plain");
    EXPECT_EQ(reportMismatch, 1);
    // The window opens all the same, without a recorded source drive.
    EXPECT_EQ(w.savedDrive, 0);
}

// ---- free space

class FreeSpaceLabel : public WindowTest {};

TEST_F(FreeSpaceLabel, FollowsTheWholeFreeSpaceOfThePellixDrive) {
    workFolderFromPasswordCheck();
    TCryptography& w = open();
    const std::pair<std::optional<std::uint64_t>, const char*> cases[] = {
        {1024, "1024B Available"},
        {1025, "1KB Available"},
        {1048576, "1024KB Available"},
        {1049600, "1MB Available"},
        {67108864, "64MB Available"},
        {5ull * 1024 * 1024 * 1024 + 123, "5120MB Available"},
        {std::nullopt, "Free space unknown"},
    };
    for (auto& [bytes, caption] : cases) {
        setFreeSpace('E', bytes);
        // Only the Pellix drive counts.
        setFreeSpace('C', 1);
        w.showFreeSpace();
        EXPECT_EQ(w.secureDirFree->Caption.get(), caption);
    }
}

}  // namespace
}  // namespace pellix::test
