// SPDX-License-Identifier: GPL-3.0-or-later
// The two sides of the window: the source side follows the user across drives and folders and
// never shows or opens the secure folder; the secure side stays on it; the selections exclude
// each other; Refresh re-reads both.

#include "src/filelist/free_space.h"
#include "tests/filelist/window_fixture.h"

namespace pellix::test {
namespace {

using namespace vcl;
using Names = std::vector<std::string>;

// A drive chosen in the box as the user chooses it.
void pickDrive(TDriveComboBox& box, char letter) {
    // The row is chosen by its text, so 'F' becomes "F:".
    guitest::pick(box, std::string(1, letter) + ":");
}

class Navigation : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        workFolderFromPasswordCheck();
        pc.mkdir("C:\\data");
        pc.mkdir("C:\\secure");  // named like the secure folder, on another drive
        pc.write("C:\\root.txt", "r");
        pc.write("C:\\second.txt", "s");
        pc.write("C:\\data\\c1.txt", "c");
        pc.mkdir("E:\\data");
        // Gives the secure side a row below its own folder, which
        // SecureSideNeverLeavesTheSecureFolder clicks on.
        pc.mkdir("E:\\secure\\inner");
        // Sorts after secure, so hiding that entry has to close a gap in the middle of the list,
        // not just cut off its end.
        pc.mkdir("E:\\zeta");
        pc.write("E:\\e.txt", "e");
    }
    // Registers one message, so it is called again before each choice that is to fail. For 'F' the
    // text is "Unable to access drive F".
    void expectUnreachable(char letter) {
        prompts->expectMessageBox("", std::string("Unable to access drive ") + letter,
                                  PromptIcon::None, {PromptButton::Ok});
    }
};

TEST_F(Navigation, SecureEntryIsHiddenFromTheSourceListOnlyOnThePellixDrive) {
    TCryptography& w = open();
    EXPECT_EQ(items(*w.compDirList), (Names{"C:\\", "data", "secure", "Temp"}));

    // The Pellix drive remembers the secure folder as its current one since the secure side went
    // there; the source side lands on the root instead.
    ASSERT_EQ(pc.host().currentFolder('E'), "E:\\secure");
    w.compDrvBox->Drive = 'E';
    EXPECT_EQ(w.compDirList->Directory.get(), "E:\\");
    EXPECT_EQ(items(*w.compDirList), (Names{"E:\\", "data", "zeta"}));
    EXPECT_EQ(w.compFiles->Directory.get(), "E:\\");
    EXPECT_EQ(items(*w.compFiles), Names{"e.txt"});

    // Refresh reads the folder list again, which could bring the secure entry back, so the hiding
    // has to be repeated after it.
    w.refresh->Click();
    EXPECT_EQ(items(*w.compDirList), (Names{"E:\\", "data", "zeta"}));

    // Back on C: the folder of the same name is listed again: the hiding depends on the drive, not
    // on the name alone.
    w.compDrvBox->Drive = 'C';
    EXPECT_EQ(items(*w.compDirList), (Names{"C:\\", "data", "secure", "Temp"}));
}

TEST_F(Navigation, SourceThatStartsOnThePellixDriveNeverShowsTheSecureEntry) {
    // Has to come before open(), because the window takes its starting drive while it is being
    // made.
    detail::setCurrentDrive('E');
    TCryptography& w = open();
    EXPECT_EQ(w.compDirList->Directory.get(), "E:\\");
    EXPECT_EQ(items(*w.compDirList), (Names{"E:\\", "data", "zeta"}));
    EXPECT_EQ(w.savedDrive, 'E');
}

TEST_F(Navigation, HighlightedSecureEntryIsNeverOpened) {
    TCryptography& w = open();
    w.compDrvBox->Drive = 'E';
    // Bring the entry back behind the handlers' backs and put the highlight on it.
    auto handler = std::move(w.compDirList->OnChange);
    // A handler that was moved from is not sure to be empty, so it is cleared here; otherwise
    // Update could run it and hide the entry again.
    w.compDirList->OnChange = nullptr;
    w.compDirList->Update();
    w.compDirList->OnChange = std::move(handler);
    int row = w.compDirList->Items->IndexOf("secure");
    // IndexOf gives -1 for a missing entry. Without this check the test could pass with nothing
    // highlighted.
    ASSERT_GE(row, 0);
    w.compDirList->ItemIndex = row;

    // The handler runs directly with the highlight on the secure row. It must leave both lists on
    // the root and take the row out again.
    w.compUpdateDir(w.compDirList);

    EXPECT_EQ(w.compDirList->Directory.get(), "E:\\");
    EXPECT_EQ(w.compFiles->Directory.get(), "E:\\");
    EXPECT_EQ(w.compDirList->Items->IndexOf("secure"), -1);
}

TEST_F(Navigation, EmptyDriveIsReportedOnceAndTheSourceGoesBack) {
    pc.host().setDrive('F', FolderHost::Drive{"", std::nullopt, false});
    TCryptography& w = open();
    // A folder below the root, so that going back to the previous folder can be told from merely
    // landing on C:\.
    w.compDirList->Directory = "C:\\data";
    ASSERT_EQ(w.savedDrive, 'C');

    expectUnreachable('F');
    pickDrive(*w.compDrvBox, 'F');
    // Zero pending shows that the one expected message was used up, although the choice is handled
    // a second time for the drive it went back to.
    EXPECT_EQ(prompts->pending(), 0u);
    EXPECT_EQ(w.compDrvBox->Drive.get(), 'C');
    EXPECT_EQ(w.compDirList->Directory.get(), "C:\\data");
    EXPECT_EQ(w.compFiles->Directory.get(), "C:\\data");
    EXPECT_EQ(w.savedDrive, 'C');
    // The second run of the same choice handled the drive it went back to.
    EXPECT_EQ(lastDrive, 'C');

    // The same failing choice made again needs its own expectation: it is reported anew and not
    // passed over as a repeat.
    expectUnreachable('F');
    pickDrive(*w.compDrvBox, 'F');
    EXPECT_EQ(prompts->pending(), 0u);
    EXPECT_EQ(w.compDrvBox->Drive.get(), 'C');
}

TEST_F(Navigation, FailedChangeWithoutARecordedDriveStaysOnTheFolderListsDrive) {
    pc.host().setDrive('F', FolderHost::Drive{"", std::nullopt, false});
    TCryptography& w = open();
    // With no drive recorded, the way back has to come from the folder list, which is still on C:.
    // The failed change then also fills savedDrive with 'C'.
    w.savedDrive = 0;  // as after a FormCreate whose work folder could not be had

    expectUnreachable('F');
    pickDrive(*w.compDrvBox, 'F');
    EXPECT_EQ(w.compDrvBox->Drive.get(), 'C');
    EXPECT_EQ(w.compDirList->Directory.get(), "C:\\");
    EXPECT_EQ(w.savedDrive, 'C');
}

TEST_F(Navigation, DriveWhoseMediumWentAwayFallsBackToThePellixDrive) {
    pc.host().setDrive('F', FolderHost::Drive{"", std::nullopt, false});
    pc.mkdir("C:\\card");
    // G: is served from an ordinary folder on C:, so it can be opened first and taken away later.
    pc.host().setDrive('G',
                       FolderHost::Drive{pc.hostPath("C:\\card").string(), std::nullopt, false});
    TCryptography& w = open();
    w.compDrvBox->Drive = 'G';
    ASSERT_EQ(w.savedDrive, 'G');
    // The window still has G: as its saved drive. Choosing F: then fails, G: cannot be gone back
    // to either, and E: is what remains. Only F: is announced; no message is expected for G:.
    pc.host().setDrive('G', FolderHost::Drive{"", std::nullopt, false});  // the card is taken out

    expectUnreachable('F');
    pickDrive(*w.compDrvBox, 'F');
    EXPECT_EQ(prompts->pending(), 0u);
    EXPECT_EQ(w.compDrvBox->Drive.get(), 'E');
    EXPECT_EQ(w.compDirList->Directory.get(), "E:\\");
    EXPECT_EQ(items(*w.compDirList), (Names{"E:\\", "data", "zeta"}));
    EXPECT_EQ(w.savedDrive, 'E');
}

TEST_F(Navigation, SecureSideNeverLeavesTheSecureFolder) {
    writeContainer("E:\\secure\\x.lkf", "x");
    TCryptography& w = open();
    // Row 0 is the root, row 1 the secure folder itself and row 2 its subfolder. The highlight
    // must therefore be back on row 1 after each gesture.
    const Names secureRows = {"E:\\", "secure", "inner"};
    ASSERT_EQ(items(*w.secureDirList), secureRows);
    // Checks the folder, the highlight and the file list together, since any one of them could
    // move without the others. The trace names the gesture that failed.
    auto expectOnSecure = [&](const char* after) {
        SCOPED_TRACE(after);
        EXPECT_EQ(w.secureDirList->Directory.get(), "E:\\secure");
        EXPECT_EQ(w.secureDirList->ItemIndex.get(), 1);
        EXPECT_EQ(w.secureFiles->Directory.get(), "E:\\secure");
        EXPECT_EQ(items(*w.secureFiles), Names{"x.lkf"});
    };
    guitest::showModal(w, [&] {
        guitest::clickRow(*w.secureDirList, 0);
        expectOnSecure("click on the root");
        guitest::clickRow(*w.secureDirList, 2);
        expectOnSecure("click on a subfolder");
        guitest::doubleClickRow(*w.secureDirList, 0);
        expectOnSecure("double click on the root");
        guitest::doubleClickRow(*w.secureDirList, 2);
        expectOnSecure("double click on a subfolder");
        // From row 1 the up key would move the highlight to the root.
        guitest::key(*w.secureDirList, guitest::kUp);
        expectOnSecure("arrow key");
        // Ends the modal loop; without it showModal would go on waiting after the last check.
        w.ModalResult = mrCancel;
    });
}

TEST_F(Navigation, ClickOrDoubleClickOnASourceFolderOpensIt) {
    TCryptography& w = open();
    guitest::showModal(w, [&] {
        guitest::clickRow(*w.compDirList, 1);  // data
        EXPECT_EQ(w.compDirList->Directory.get(), "C:\\data");
        EXPECT_EQ(items(*w.compFiles), Names{"c1.txt"});
        guitest::doubleClickRow(*w.compDirList, 0);  // back to the root
        EXPECT_EQ(w.compDirList->Directory.get(), "C:\\");
        EXPECT_EQ(items(*w.compFiles), (Names{"root.txt", "second.txt"}));
        w.ModalResult = mrCancel;
    });
}

TEST_F(Navigation, SelectingOnOneSideClearsTheOther) {
    writeContainer("E:\\secure\\x1.lkf", "1");
    writeContainer("E:\\secure\\x2.lkf", "2");
    TCryptography& w = open();
    guitest::showModal(w, [&] {
        // Two rows are selected from code first, so that the click on the other side has more than
        // one selection to clear.
        w.secureFiles->Selected[0] = true;
        w.secureFiles->Selected[1] = true;
        guitest::clickRow(*w.compFiles, 1);
        EXPECT_EQ(selection(*w.compFiles), std::vector<int>{1});
        EXPECT_EQ(selection(*w.secureFiles), std::vector<int>{});
        // Ctrl adds to the selection on the same side: row 1 stays and row 0 joins it, giving {0,
        // 1}.
        guitest::clickRow(*w.compFiles, 0, TShiftState() << ssCtrl);
        EXPECT_EQ(selection(*w.compFiles), (std::vector<int>{0, 1}));

        // The clearing works in this direction too, and again on two selected rows.
        guitest::clickRow(*w.secureFiles, 1);
        EXPECT_EQ(selection(*w.secureFiles), std::vector<int>{1});
        EXPECT_EQ(selection(*w.compFiles), std::vector<int>{});
        EXPECT_EQ(w.compFiles->SelCount.get(), 0);
        w.ModalResult = mrCancel;
    });
}

TEST_F(Navigation, RefreshRereadsBothSidesAndTheFreeSpace) {
    TCryptography& w = open();
    w.compDirList->Directory = "C:\\data";
    // The new file, the new container and the free space all change while the window is open, so
    // what it shows is out of date until Refresh.
    pc.write("C:\\data\\new.txt", "n");
    writeContainer("E:\\secure\\n.lkf", "n");
    // 1049600 is 1048576 + 1024, one megabyte and one kilobyte; the caption shows whole megabytes,
    // so "1MB" is expected.
    setFreeSpace('E', 1049600);

    w.refresh->Click();

    EXPECT_EQ(w.compDirList->Directory.get(), "C:\\data");
    EXPECT_EQ(items(*w.compFiles), (Names{"c1.txt", "new.txt"}));
    EXPECT_EQ(items(*w.secureFiles), Names{"n.lkf"});
    EXPECT_EQ(w.secureDirFree->Caption.get(), "1MB Available");
}

}  // namespace
}  // namespace pellix::test
