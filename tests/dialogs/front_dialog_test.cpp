// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/app/front_dialog/front_dialog.h"

#include <csignal>
#include <sys/stat.h>

#include "src/filelist/file_window.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "tests/support/host_kind.h"
#include "src/vcl/graphics.h"
#include "src/dialogs/password_dialog.h"
#include "src/core/temp_location.h"

namespace pellix::test {
namespace {

using Button = PromptButton;
namespace fs = std::filesystem;

class FrontDialog : public DialogTest {
protected:
    TPellixDialog& make() {
        dialog.reset(vcl::Create<TPellixDialog>(nullptr));
        return *dialog;
    }
    TPasswordDlg* passwordDialog() {
        for (int i = dialog->ComponentCount - 1; i >= 0; --i)
            if (auto* p = dynamic_cast<TPasswordDlg*>(dialog->Components[i].get())) return p;
        return nullptr;
    }
    void expectCardPrompt(PromptAnswer answer) {
        script->expectDialog(Icon::Error, "Please insert SD/MMC card!", {Button::Ok, Button::Cancel}, answer);
    }
#if PELLIX_POSIX_HOST
  public:
    void fifo(const std::string& programPath) {
        ASSERT_EQ(::mkfifo(pc.hostPath(programPath).c_str(), 0600), 0);
    }
  protected:
#endif
    // Takes a new password and runs until the file window is shown, then ends it with way.
    void openWindowAndEndIt(const std::function<void(TCryptography&)>& way) {
        guitest::later([&] {
            TPasswordDlg* p = passwordDialog();
            ASSERT_NE(p, nullptr);
            p->password->Text = "abcd1234";
            p->verify->Text = "abcd1234";
            guitest::later([&] {
                auto* window = dynamic_cast<TCryptography*>(
                    dialog->Components[dialog->ComponentCount - 1].get());
                ASSERT_NE(window, nullptr);
                EXPECT_TRUE(pc.exists(tempFile));  // ready for the first command
                way(*window);
            });
            guitest::key(*p, guitest::kReturn);
        });
        dialog->enableClick(nullptr);
    }
    using Icon = PromptIcon;
    std::unique_ptr<TPellixDialog> dialog;
};

TEST_F(FrontDialog, TheSecureFolderDecidesTheMode) {
    struct Case {
        const char* name;
        std::function<void(FrontDialog&)> setUp;
        std::uint8_t newPasswordNeeded;
    } cases[] = {
        {"missing", [](FrontDialog& t) { std::filesystem::remove_all(t.pc.hostPath("E:\\secure")); }, 1},
        {"empty", [](FrontDialog&) {}, 1},
        {"plain files only", [](FrontDialog& t) { t.pc.write("E:\\secure\\a.txt", "plain"); }, 1},
        {"a hidden container", [](FrontDialog& t) { t.container("E:\\secure\\.a.lkf", "alpha123"); }, 1},
#if PELLIX_POSIX_HOST  // only a POSIX host has FIFOs
        // Were it opened, a FIFO with no writer would hold the program before any window shows.
        {"a FIFO alone", [](FrontDialog& t) { t.fifo("E:\\secure\\a"); }, 1},
        {"a FIFO before a container",
         [](FrontDialog& t) {
             t.fifo("E:\\secure\\a");
             t.container("E:\\secure\\b.lkf", "alpha123");
         },
         0},
#endif
        {"a container among plain files",
         [](FrontDialog& t) {
             t.pc.write("E:\\secure\\a.txt", "plain");
             t.container("E:\\secure\\b.lkf", "alpha123");
             t.pc.write("E:\\secure\\c.txt", "plain");
         },
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(pc.hostPath("E:\\secure"));
        pc.mkdir("E:\\secure");
        c.setUp(*this);
        make();
        EXPECT_EQ(newPasswordNeeded, c.newPasswordNeeded);
    }
}

TEST_F(FrontDialog, NoDriveRootAsksForTheCardUntilCancel) {
    driveLetter = 0;  // no drive was found on an unlisted Windows version
    expectCardPrompt(PromptAnswer::Ok);
    expectCardPrompt(PromptAnswer::Closed);
    make();
    EXPECT_TRUE(vcl::Application->Terminated.get());
    EXPECT_EQ(newPasswordNeeded, 1);
}

// A card inserted while the prompt is shown: the next OK finds the root and the scan runs.
TEST_F(FrontDialog, ACardInsertedDuringThePromptIsFound) {
    driveLetter = 'F';
    class Inserting : public Prompter {
    public:
        explicit Inserting(TempPc& pc) : pc_(pc) {}
        PromptAnswer ask(const Prompt& p) override {
            EXPECT_EQ(p.text, "Please insert SD/MMC card!");
            ++asked;
            auto folder = pc_.root() / "F";
            std::filesystem::create_directories(folder / "secure");
            pc_.host().setDrive('F', {folder.string(), std::nullopt, false});
            return PromptAnswer::Ok;
        }
        int asked = 0;

    private:
        TempPc& pc_;
    };
    auto inserting = std::make_unique<Inserting>(pc);
    Inserting* watch = inserting.get();
    auto previous = installPrompter(std::move(inserting));
    make();
    EXPECT_EQ(watch->asked, 1);
    EXPECT_FALSE(vcl::Application->Terminated.get());
    installPrompter(std::move(previous));
}

TEST_F(FrontDialog, ExistingPasswordModeShrinksTheDialogAndCancelGivesBackTheStates) {
    container("E:\\secure\\a.lkf", "alpha123");
    make();
    ASSERT_EQ(newPasswordNeeded, 0);
    dialog->encLabel->Enabled = false;  // whatever the states were, they come back
    bool checked = false;
    guitest::later([&] {
        TPasswordDlg* p = passwordDialog();
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(dialog->enable->Enabled.get());
        EXPECT_FALSE(p->verify->Visible.get());
        EXPECT_FALSE(p->verifyLbl->Visible.get());
        EXPECT_EQ(p->Height.get(), 184);
        EXPECT_EQ(p->ClientHeight.get(), 159);
        EXPECT_EQ(p->OKBtn->Top.get(), 114);
        EXPECT_EQ(p->CancelBtn->Top.get(), 114);
        checked = true;
        guitest::key(*p, guitest::kEscape);
    });
    dialog->enableClick(nullptr);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(dialog->enable->Enabled.get());
    EXPECT_FALSE(dialog->encLabel->Enabled.get());
    EXPECT_EQ(encryptionOn, 0);
}

// A refused password brings the same dialog back at once with the text in place; the right one
// opens the file window at 547 x 701, and closing it closes the front dialog.
TEST_F(FrontDialog, RejectedPasswordsComeBackUntilTheRightOneOpensTheWindow) {
    make();
    ASSERT_EQ(newPasswordNeeded, 1);
    script->expectMessageBox("Error", "Password is too short, minimum 4 chars!", Icon::Information,
                             {Button::Ok});
    int shows = 0;
    bool windowSeen = false;
    std::function<void()> step = [&] {
        TPasswordDlg* p = passwordDialog();
        ASSERT_NE(p, nullptr);
        ++shows;
        if (shows == 1) {
            EXPECT_TRUE(p->verify->Visible.get());
            p->password->Text = "abc";
            p->verify->Text = "abc";
        } else {
            EXPECT_EQ(p->password->Text.get(), "abc");  // kept from the first try
            p->password->Text = "abcd1234";
            p->verify->Text = "abcd1234";
        }
        if (shows == 2) {
            guitest::later([&] {
                auto* window = dynamic_cast<TCryptography*>(dialog->Components[dialog->ComponentCount - 1].get());
                ASSERT_NE(window, nullptr);
                EXPECT_EQ(window->Height.get(), 547);
                EXPECT_EQ(window->Width.get(), 701);
                windowSeen = true;
                guitest::closeBox(*window);
            });
        } else {
            guitest::later(step);
        }
        guitest::key(*p, guitest::kReturn);
    };
    guitest::later(step);
    dialog->enableClick(nullptr);
    EXPECT_EQ(shows, 2);
    EXPECT_TRUE(windowSeen);
    EXPECT_EQ(encryptionOn, 1);
    EXPECT_STREQ(workingPassword, "abcd1234");
    EXPECT_TRUE(pc.exists("E:\\secure"));
}

// However the file window ends, no work file of the program's is left in the Temp folder.
TEST_F(FrontDialog, TheWorkFileGoesHoweverTheWindowEnds) {
    const struct {
        const char* name;
        std::function<void(TCryptography&)> way;
    } ways[] = {
        // Alt+F4 is the window manager's close request, as the close box is.
        {"close box", [](TCryptography& w) { guitest::closeBox(w); }},
#if PELLIX_POSIX_HOST
        // The end of the desktop session.
        {"SIGTERM", [](TCryptography&) { std::raise(SIGTERM); }},
        {"SIGHUP", [](TCryptography&) { std::raise(SIGHUP); }},
#endif
    };
    for (auto& way : ways) {
        SCOPED_TRACE(way.name);
        guitest::ApplicationScope fresh;
        vcl::Application->Title = "PellixLock";
        std::filesystem::remove_all(pc.hostPath("E:\\secure"));
        make();
        openWindowAndEndIt(way.way);
        EXPECT_EQ(pc.names("C:\\WINDOWS\\Temp"), std::vector<std::string>{});
        dialog.reset();
    }
}

// The icon the desktop file installs is the program's own, on every form, shown through the
// application's icon (no form sets one of its own).
TEST_F(FrontDialog, EveryFormShowsTheProgramIcon) {
    // Windows carries the picture drawn as an icon file.
    const fs::path installed =
        testData().parent_path() / "packaging" / (kPosixHost ? "pellixlock.svg" : "pellixlock.ico");
    EXPECT_EQ(vcl::Application->Icon->data(), readHostFile(installed));
    const guitest::ShownPicture expected = guitest::shownIcon(nullptr);
    ASSERT_FALSE(expected.empty());

    make();
    pellix::prepareTempLocation();
    std::vector<vcl::TForm*> forms = {dialog.get(), vcl::Create<TPasswordDlg>(dialog.get()),
                                      vcl::Create<TCryptography>(dialog.get())};
    for (vcl::TForm* form : forms) {
        SCOPED_TRACE(form->Name.get());
        EXPECT_TRUE(form->Icon->Empty);
        form->Show();
        EXPECT_EQ(guitest::shownIcon(form), expected);
        form->Hide();
    }
}

TEST_F(FrontDialog, FormAsDesigned) {
    make();
    EXPECT_EQ(dialog->Caption.get(), "PellixLock");
    EXPECT_EQ(dialog->ClientWidth.get(), 336);
    EXPECT_EQ(dialog->ClientHeight.get(), 200);
    EXPECT_EQ(dialog->enable->Caption.get(), "Enter (&E)");
    EXPECT_TRUE(dialog->enable->Default.get());
    EXPECT_TRUE(dialog->exit->Cancel.get());
    EXPECT_EQ(dialog->exit->Hint.get(), "Quit Pellix Lock.");
    EXPECT_EQ(dialog->encLabel->Font->Height.get(), -20);
    EXPECT_EQ(dialog->enable->Font->Height.get(), -17);
    EXPECT_EQ(dialog->encLabel->Left.get(), 36);
    EXPECT_EQ(dialog->exit->Top.get(), 120);
}

}  // namespace
}  // namespace pellix::test
