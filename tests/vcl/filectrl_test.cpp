// SPDX-License-Identifier: GPL-3.0-or-later
// The file controls on a simulated PC: what they list, how they move between folders and
// drives, which events they fire, and their selections.

#include "src/vcl/filectrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "src/vcl/forms.h"
#include "tests/vcl/gui_test_util.h"
#include "src/platform/host.h"
#include "tests/support/temp_pc.h"

namespace {

using namespace vcl;
using pellix::test::TempPc;
namespace guitest = pellix::guitest;

// Gathers the selected rows in ascending order and checks SelCount against them on the way. Use it
// on multiple-selection lists only: a single-selection list reports -1 as its count and would fail
// the check.
std::vector<int> selection(TCustomListBox& list) {
    std::vector<int> rows;
    for (int i = 0; i < list.Items->Count; ++i)
        if (list.Selected[i]) rows.push_back(i);
    EXPECT_EQ(list.SelCount, static_cast<int>(rows.size()));
    return rows;
}

// Copies the texts out, so the result keeps what the list held at this moment even if the list is
// read again later.
std::vector<std::string> items(const TCustomListBox& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Items->Count; ++i) out.push_back(list.Items->Strings[i]);
    return out;
}

class FileControls : public ::testing::Test {
  protected:
    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so the form goes first, while the simulated PC and the application it was used with
    // still exist.
    guitest::ApplicationScope app_;
    TempPc pc_{"CEF"};
    std::unique_ptr<TForm> form_{Create<TForm>(nullptr)};

    void SetUp() override {
        pc_.host().setDrive(
            'F', pellix::FolderHost::Drive{"", std::nullopt, false});  // empty card reader
        // The names are chosen to show the sorting and the filtering. Capitals are mixed in so
        // that an order by character code would differ from one that ignores case, and the two
        // names that start with a dot must not be listed.
        for (auto* d :
             {"E:\\secure", "E:\\data\\reports\\b", "E:\\data\\reports\\A", "E:\\data\\reports\\c",
              "E:\\data\\reports\\.cache", "E:\\Zeta", "E:\\alpha", "E:\\.trash"})
            pc_.mkdir(d);
        // A file next to the subfolders, which the folder list must leave out.
        pc_.write("E:\\data\\reports\\z.txt", "not a folder");
        form_->ClientWidth = 600;
        form_->ClientHeight = 500;
    }
    void TearDown() override { form_->Hide(); }

    void show() {
        form_->Show();
        // ASSERT_TRUE leaves only this helper when it fails. The calling test is marked as failed
        // but runs on.
        ASSERT_TRUE(guitest::waitFor([&] { return guitest::isShown(*form_); }));
    }
    TDirectoryListBox* dirList() {
        // The form is the owner and deletes the list, so the tests keep a plain pointer and never
        // delete it.
        auto* l = new TDirectoryListBox(form_.get());
        l->Name = "compDirList";
        l->SetBounds(22, 78, 252, 300);
        l->ItemHeight = 20;
        return l;
    }
};

TEST_F(FileControls, DirectoryListShowsTheChainThenSortedSubfolders) {
    auto* list = dirList();
    // The drive letter is given in lower case and must read back as a capital.
    list->Directory = "e:\\data\\reports";
    EXPECT_EQ(list->Directory.get(), "E:\\data\\reports");
    EXPECT_EQ(list->Drive, 'E');
    // Rows 0 to 2 are the chain from the root down to the folder itself, and the subfolders
    // follow, sorted with case ignored. The highlight sits on the last row of the chain, here row
    // 2.
    EXPECT_EQ(items(*list), (std::vector<std::string>{"E:\\", "data", "reports", "A", "b", "c"}));
    EXPECT_EQ(list->ItemIndex, 2);
    EXPECT_EQ(list->GetItemPath(0), "E:\\");
    EXPECT_EQ(list->GetItemPath(1), "E:\\data");
    EXPECT_EQ(list->GetItemPath(2), "E:\\data\\reports");
    EXPECT_EQ(list->GetItemPath(3), "E:\\data\\reports\\A");
    // Six rows make 5 the last valid index. An index past the end, or -1 for no highlight, gives
    // no path and does not throw, so handlers may pass ItemIndex on unchecked.
    EXPECT_EQ(list->GetItemPath(6), "");
    EXPECT_EQ(list->GetItemPath(-1), "");

    // The two ".." steps cancel "reports" and "data", and the final separator adds nothing, so the
    // list ends up at the root.
    list->Directory = "E:\\data\\reports\\..\\..\\";
    EXPECT_EQ(list->Directory.get(), "E:\\");
    // Zeta comes last because case is ignored; by character code its capital would put it before
    // alpha.
    EXPECT_EQ(items(*list), (std::vector<std::string>{"E:\\", "alpha", "data", "secure", "Zeta"}));
    EXPECT_EQ(list->ItemIndex, 0);
    EXPECT_EQ(list->GetItemPath(3), "E:\\secure");

    list->Directory = "data";  // relative to where the list is
    EXPECT_EQ(list->Directory.get(), "E:\\data");
}

TEST_F(FileControls, SettingDirectoryFiresOnChangeRecordsTheFolderAndRefusesMissingOnes) {
    auto* list = dirList();
    std::vector<std::string> changes;
    list->OnChange = [&](TObject* s) {
        EXPECT_EQ(s, list);
        changes.push_back(list->Directory);
    };
    list->Directory = "E:\\secure";
    // The host keeps a current folder for each drive, and setting Directory writes it. The Drive
    // property depends on this record when it comes back to a drive.
    EXPECT_EQ(pellix::host().currentFolder('E'), "E:\\secure");
    list->Directory = "E:\\secure";  // the same folder again still reports a change
    EXPECT_THROW(list->Directory = "E:\\missing", EInOutError);
    try {
        list->Directory = "F:\\";
    } catch (const EInOutError& e) {
        // The empty card reader is refused with code 21, and the message repeats that number.
        EXPECT_EQ(e.ErrorCode, 21);
        EXPECT_EQ(e.Message, "I/O error 21");
    }
    EXPECT_EQ(list->Directory.get(), "E:\\secure");
    list->Update();
    // Three entries: the first setting, the same folder set again, and Update. The two refused
    // folders add none, because a failed change leaves the list as it was and fires nothing.
    EXPECT_EQ(changes, (std::vector<std::string>{"E:\\secure", "E:\\secure", "E:\\secure"}));
}

TEST_F(FileControls, DriveGoesToTheDrivesRememberedFolder) {
    auto* list = dirList();
    list->Directory = "E:\\data\\reports";
    list->Drive = 'C';
    // Drive C has no folder recorded yet, so the list starts at its root. Going back to E then
    // restores the reports folder.
    EXPECT_EQ(list->Directory.get(), "C:\\");
    list->Drive = 'e';
    EXPECT_EQ(list->Directory.get(), "E:\\data\\reports");
    int changes = 0;
    // The handler is attached only now, so the moves above are not counted. Setting Drive to the
    // current drive fires nothing, whereas setting Directory to the current folder does.
    list->OnChange = [&](TObject*) { ++changes; };
    list->Drive = 'E';  // already there
    EXPECT_EQ(changes, 0);

    // A remembered folder that has gone leaves the drive at its root.
    list->Drive = 'C';
    // The folder is deleted directly on the host's disk while the list is on C, so the list has no
    // notice of it before it returns to E.
    std::filesystem::remove_all(pc_.hostPath("E:\\data"));
    list->Drive = 'E';
    EXPECT_EQ(list->Directory.get(), "E:\\");
    // F exists but is empty and Q does not exist. Both are refused, and the list keeps its place
    // on E.
    EXPECT_THROW(list->Drive = 'F', EInOutError);
    EXPECT_THROW(list->Drive = 'Q', EInOutError);
    EXPECT_EQ(list->Directory.get(), "E:\\");
}

TEST_F(FileControls, ItemsFindEntriesWithCaseIgnoredAndDeleteOnlyFromTheDisplay) {
    auto* list = dirList();
    list->Directory = "E:\\";
    // The rows are E:\, alpha, data, secure and Zeta, so the match is row 3.
    int at = list->Items->IndexOf("SECURE");
    ASSERT_EQ(at, 3);
    EXPECT_EQ(list->Items->IndexOf("nothing"), -1);
    list->Items->Delete(at);
    EXPECT_EQ(items(*list), (std::vector<std::string>{"E:\\", "alpha", "data", "Zeta"}));
    // Paths follow the rows as they are now: with secure gone, row 3 is Zeta.
    EXPECT_EQ(list->GetItemPath(3), "E:\\Zeta");
    EXPECT_TRUE(pc_.exists("E:\\secure"));
    list->Items->Delete(17);  // outside the list: nothing happens
    EXPECT_EQ(list->Items->Count, 4);
    // Reading a row outside the list throws, although deleting one is silently ignored.
    EXPECT_THROW(list->Items->Strings[17].get(), EListError);
    // Reading the folder again brings the deleted row back, as the folder itself was never
    // touched.
    list->Update();
    EXPECT_EQ(list->Items->IndexOf("secure"), 3);

    // Deleting the highlighted entry leaves no highlight.
    list->Items->Delete(list->ItemIndex);
    // The highlight does not move on to the row that takes the deleted one's place.
    EXPECT_EQ(list->ItemIndex, -1);
    EXPECT_EQ(list->GetItemPath(list->ItemIndex), "");
}

TEST_F(FileControls, AClickOpensTheFolderAndADoubleClickOpensItAfterOnDblClick) {
    auto* list = dirList();
    list->Directory = "E:\\";
    int clicks = 0, doubles = 0, enters = 0;
    list->OnClick = [&](TObject*) {
        ++clicks;
        // The handler relies on ItemIndex already being the clicked row when OnClick fires. It
        // also rebuilds the list from inside its own event; that moves the highlight, and the
        // counts below prove that it sets off no further click.
        list->Directory = list->GetItemPath(list->ItemIndex);
        list->Update();
    };
    list->OnEnter = [&](TObject*) { ++enters; };
    show();
    list->ItemIndex = 2;  // the program's own change is no click
    EXPECT_EQ(clicks, 0);

    guitest::clickRow(*list, list->Items->IndexOf("data"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(list->Directory.get(), "E:\\data");
    EXPECT_EQ(list->ItemIndex, 1);

    // Moving with the keyboard is a click as well.
    guitest::key(*list, guitest::kDown);
    // Down moves from row 1, data, to row 2, its subfolder reports, and the handler opens it just
    // as for the mouse.
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(list->Directory.get(), "E:\\data\\reports");

    // Without this the first press of the double click would open the folder through OnClick, and
    // the test could not tell what the double click does by itself.
    list->OnClick = nullptr;
    std::string seenInDouble;
    list->OnDblClick = [&](TObject*) {
        ++doubles;
        seenInDouble = list->Directory;
    };
    guitest::doubleClickRow(*list, list->Items->IndexOf("A"));
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(seenInDouble, "E:\\data\\reports");
    EXPECT_EQ(list->Directory.get(), "E:\\data\\reports\\A");  // OpenCurrent after the handler
}

TEST_F(FileControls, FileListHasThePlainFilesSortedByName) {
    pc_.write("E:\\secure\\b.txt", "b");
    pc_.write("E:\\secure\\A.txt", "a");
    pc_.write("E:\\secure\\c.lkf", "c");
    pc_.write("E:\\secure\\.hidden", "h");
    // The name holds a byte that is not valid UTF-8 and must come through the list unchanged.
    pc_.write("E:\\secure\\caf\xe9.txt", "not UTF-8");
    pc_.write("E:\\secure\\r.txt", "read-only");
    std::filesystem::permissions(pc_.hostPath("E:\\secure\\r.txt"),
                                 std::filesystem::perms::owner_read);
    pc_.mkdir("E:\\secure\\sub");
    auto* files = new TFileListBox(form_.get());
    files->Directory = "E:\\secure";
    EXPECT_EQ(files->Directory.get(), "E:\\secure");
    // The read-only file is listed like the others; the dot file and the subfolder are not.
    // "c.lkf" precedes the name starting with "caf" because a full stop sorts before a letter.
    EXPECT_EQ(items(*files),
              (std::vector<std::string>{"A.txt", "b.txt", "c.lkf", "caf\xe9.txt", "r.txt"}));
    // A mask may hold several patterns divided by semicolons, and "*.TXT" matches names in lower
    // case too.
    files->Mask = "*.lkf;*.TXT";
    EXPECT_EQ(items(*files),
              (std::vector<std::string>{"A.txt", "b.txt", "c.lkf", "caf\xe9.txt", "r.txt"}));
    files->Mask = "*.lkf";
    EXPECT_EQ(items(*files), (std::vector<std::string>{"c.lkf"}));
    files->Mask = "*.*";
    EXPECT_THROW(files->Directory = "E:\\missing", EInOutError);
    EXPECT_EQ(files->Directory.get(), "E:\\secure");

    pc_.write("E:\\secure\\a2.txt", "new");
    EXPECT_EQ(files->Items->Count, 5);  // not re-read until asked
    files->Update();
    // With case ignored, "a2.txt" falls right after "A.txt", since a full stop sorts before a
    // digit, and so it takes row 1.
    EXPECT_EQ(files->Items->Strings[1].get(), "a2.txt");
}

TEST_F(FileControls, SelectionsAreCountedAndClearedByUpdate) {
    for (auto* n : {"a", "b", "c", "d", "e"}) pc_.write(std::string("E:\\secure\\") + n, n);
    auto* files = new TFileListBox(form_.get());
    files->SetBounds(22, 224, 252, 273);
    files->Directory = "E:\\secure";
    EXPECT_EQ(files->SelCount, -1);  // a single-selection list has no count
    files->MultiSelect = true;
    EXPECT_EQ(files->SelCount, 0);
    files->Selected[1] = true;
    files->Selected[3] = true;
    EXPECT_EQ(files->SelCount, 2);
    EXPECT_TRUE(files->Selected[3]);
    EXPECT_FALSE(files->Selected[2]);
    EXPECT_THROW(files->Selected[5].get(), EListError);

    int clicks = 0;
    files->OnClick = [&](TObject*) { ++clicks; };
    show();
    // A plain click replaces the selection the program made, so rows 1 and 3 are dropped.
    guitest::clickRow(*files, 0);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(selection(*files), (std::vector<int>{0}));
    guitest::clickRow(*files, 2, TShiftState() << ssCtrl);
    EXPECT_EQ(selection(*files), (std::vector<int>{0, 2}));
    // Shift extends from the row clicked last, 2, down to row 4, and Ctrl keeps row 0, which a
    // range alone would drop.
    guitest::clickRow(*files, 4, TShiftState() << ssShift << ssCtrl);
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(selection(*files), (std::vector<int>{0, 2, 3, 4}));
    // The selection exists both as the property and in the control on the screen. Comparing the
    // two after each kind of change catches one being updated without the other.
    EXPECT_EQ(selection(*files), guitest::shownSelection(*files));

    files->Items->Delete(2);  // a selected row goes with its selection
    // Row 2 takes its selection with it, and the selected rows 3 and 4 move up to become 2 and 3.
    EXPECT_EQ(selection(*files), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(selection(*files), guitest::shownSelection(*files));
    files->Selected[0] = false;  // the program's own change is no click
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(selection(*files), (std::vector<int>{2, 3}));
    EXPECT_EQ(selection(*files), guitest::shownSelection(*files));

    files->Update();
    EXPECT_EQ(files->SelCount, 0);
    // Update reads the folder again, so the row deleted from the display is back and the count is
    // five.
    EXPECT_EQ(files->Items->Count, 5);
}

TEST_F(FileControls, ALargeFolderListsEveryFileInOrder) {
    std::filesystem::path folder = pc_.hostPath("E:\\big");
    std::filesystem::create_directories(folder);
    // The files are written from last to first, so the order of creation cannot pass for sorting.
    // Adding 100000 gives every name the same length, which makes the order by text the order by
    // number.
    for (int i = 9999; i >= 0; --i)
        pellix::test::writeHostFile(folder / ("f" + std::to_string(100000 + i)), "");
    auto* files = new TFileListBox(form_.get());
    files->MultiSelect = true;
    files->Directory = "E:\\big";
    ASSERT_EQ(files->Items->Count, 10000);
    EXPECT_EQ(files->Items->Strings[0].get(), "f100000");
    EXPECT_EQ(files->Items->Strings[9999].get(), "f109999");
    for (int i = 0; i < 10000; i += 2) files->Selected[i] = true;
    EXPECT_EQ(files->SelCount, 5000);
    EXPECT_EQ(guitest::shownSelection(*files).size(), 5000u);
    files->Update();
    EXPECT_EQ(files->SelCount, 0);
}

TEST_F(FileControls, DriveBoxListsTheHostsDrives) {
    auto* box = new TDriveComboBox(form_.get());
    // The VCL's box is lower case until told otherwise.
    EXPECT_EQ(guitest::shownItems(*box), (std::vector<std::string>{"c:", "e:", "f:"}));
    box->TextCase = tcUpperCase;
    EXPECT_EQ(guitest::shownItems(*box), (std::vector<std::string>{"C:", "E:", "F:"}));

    box->Drive = 'C';
    std::vector<char> seen;
    // The handler comes after the first setting of Drive, so only the move to E is recorded.
    box->OnChange = [&](TObject*) { seen.push_back(box->Drive); };
    box->Drive = 'e';
    EXPECT_EQ(box->Drive, 'E');
    EXPECT_EQ(guitest::shownText(*box), "E:");
    box->Drive = 'E';  // no change, no event
    EXPECT_EQ(seen, (std::vector<char>{'E'}));
}

TEST_F(FileControls, DriveBoxReportsAUsersPickTwice) {
    auto* box = new TDriveComboBox(form_.get());
    box->TextCase = tcUpperCase;
    box->Drive = 'E';
    std::vector<char> seen;
    // As the file window does with an empty drive: the first report puts the box back.
    box->OnChange = [&](TObject*) {
        seen.push_back(box->Drive);
        if (box->Drive == 'F') box->Drive = 'E';
    };
    show();
    guitest::key(*box, guitest::kDown);  // the user picks F:
    // The pick reports F, and the handler records it and sets E. That change fires OnChange from
    // within the first call and adds an E. The second report of the pick then finds the box
    // already on E and adds another.
    EXPECT_EQ(seen, (std::vector<char>{'F', 'E', 'E'}));
    EXPECT_EQ(guitest::shownText(*box), "E:");

    seen.clear();
    guitest::key(*box, guitest::kUp);  // the user picks C:
    // Here the handler leaves the drive alone, so the same pick gives two equal reports.
    EXPECT_EQ(seen, (std::vector<char>{'C', 'C'}));
}

// A medium mounted or removed while the program runs shows up when the list is read again, and
// the box stays on its drive.
TEST_F(FileControls, DriveBoxReadsTheDrivesAgain) {
    auto* box = new TDriveComboBox(form_.get());
    box->TextCase = tcUpperCase;
    box->Drive = 'E';
    int changes = 0;
    box->OnChange = [&](TObject*) { ++changes; };
    std::filesystem::create_directories(pc_.root() / "G");
    pc_.host().setDrive('G', {(pc_.root() / "G").string(), std::nullopt, false});
    pc_.host().removeDrive('C');
    box->Update();
    // E moves from the second row to the first as C disappears. The box must find its drive by
    // letter and not by row, and the move is no change to report.
    EXPECT_EQ(guitest::shownItems(*box), (std::vector<std::string>{"E:", "F:", "G:"}));
    EXPECT_EQ(guitest::shownText(*box), "E:");
    EXPECT_EQ(box->Drive, 'E');
    EXPECT_EQ(changes, 0);

    pc_.host().removeDrive('F');
    show();
    // Nobody calls Update after F is removed, so opening the box must read the drives by itself.
    guitest::dropDown(*box);  // the user opens the box
    EXPECT_EQ(guitest::shownItems(*box), (std::vector<std::string>{"E:", "G:"}));
    guitest::closeUp(*box);
}

}  // namespace
