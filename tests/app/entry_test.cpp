#include "entry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "appstate.h"
#include "forms.h"
#include "gui_test_util.h"
#include "pellixdlg.h"
#include "scripted_prompter.h"
#include "sim_host.h"
#include "temp_pc.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using Button = PromptButton;

// The entry on a PC made from a description in a fresh folder.
class Entry : public ::testing::Test {
protected:
    void SetUp() override {
        resetAppState();
        guitest::app();
    }
    void TearDown() override {
        takeHost();
        PellixDialog = nullptr;
    }
    void pc(const std::string& description) { installHost(SimHost::fromJson(description, dir_)); }
    void expectPlugIn(PromptAnswer answer) {
        script->expectMessageBox("Info", "Please plug in Pellix!", PromptIcon::None, {Button::Ok, Button::Cancel},
                                 answer);
    }
    // Quits the front dialog once it is shown, noting that it was.
    void quitFrontDialogWhenShown() {
        guitest::later([this] {
            ASSERT_NE(PellixDialog, nullptr);
            frontShown = guitest::waitFor([] { return PellixDialog->Visible.get(); });
            PellixDialog->exitClick(nullptr);
        });
    }

    TempFolder folder_{"pellix-entry"};
    fs::path dir_ = folder_.path();
    guitest::ApplicationScope application;
    PrompterScope script;
    bool frontShown = false;
};

constexpr const char* kXpWithPellix = R"({"windows": "5.1", "drives": {
    "C": {"folder": "c"}, "E": {"folder": "e", "device": {"serial": "0123456789AB"}}}})";
constexpr const char* kXpWithout = R"({"windows": "5.1", "drives": {"C": {"folder": "c"}}})";

TEST_F(Entry, XpWithTheDriveGoesStraightToTheFrontDialog) {
    pc(kXpWithPellix);
    quitFrontDialogWhenShown();
    EXPECT_EQ(WinMain(), 0);
    EXPECT_TRUE(frontShown);
    EXPECT_EQ(driveLetter, 'E');
    EXPECT_EQ(replyBuffer, nullptr);
    EXPECT_EQ(applicationTitle(), "PellixLock");
}

TEST_F(Entry, XpWithoutTheDriveAsksAndOkScansAgain) {
    pc(kXpWithout);
    expectPlugIn(PromptAnswer::Ok);
    expectPlugIn(PromptAnswer::Cancel);
    EXPECT_EQ(WinMain(), 0);
    EXPECT_EQ(PellixDialog, nullptr);  // no window was made
    EXPECT_TRUE(vcl::Application->Terminated.get());
    EXPECT_EQ(replyBuffer, nullptr);
}

// A drive plugged in while the prompt waits is found by the next scan after OK.
TEST_F(Entry, ADrivePluggedInDuringThePromptIsFound) {
    pc(kXpWithout);
    class PlugIn : public Prompter {
    public:
        explicit PlugIn(fs::path dir) : dir_(std::move(dir)) {}
        PromptAnswer ask(const Prompt& p) override {
            EXPECT_EQ(p.text, "Please plug in Pellix!");
            installHost(SimHost::fromJson(kXpWithPellix, dir_));
            return PromptAnswer::Ok;
        }
        fs::path dir_;
    };
    auto previous = installPrompter(std::make_unique<PlugIn>(dir_));
    quitFrontDialogWhenShown();
    EXPECT_EQ(WinMain(), 0);
    EXPECT_TRUE(frontShown);
    EXPECT_EQ(driveLetter, 'E');
    installPrompter(std::move(previous));
}

TEST_F(Entry, Windows98CancelAtThePortDriverPromptEnds) {
    pc(R"({"windows": "4.10", "drives": {"C": {"folder": "c"}}})");
    expectPlugIn(PromptAnswer::Cancel);
    EXPECT_EQ(WinMain(), 0);
    EXPECT_EQ(PellixDialog, nullptr);
}

// The ASPI layer's error results are no drive letters: without the library the user is asked to
// plug the drive in, as when nothing answered.
TEST_F(Entry, WindowsMeWithoutAspiAsksInsteadOfTakingAnErrorForALetter) {
    pc(R"({"windows": "4.90", "drives": {"C": {"folder": "c"}}})");
    expectPlugIn(PromptAnswer::Cancel);
    EXPECT_EQ(WinMain(), 0);
    EXPECT_EQ(driveLetter, 0);
    EXPECT_EQ(PellixDialog, nullptr);
}

TEST_F(Entry, UnlistedVersionsRunNoDiscoveryAndTheFrontDialogFindsNoRoot) {
    for (const char* version : {"4.0", "5.2", "6.1"}) {
        SCOPED_TRACE(version);
        resetAppState();
        takeHost();
        // A folder of its own: the mutex of the run before is still held by this process.
        fs::create_directories(dir_ / version);
        installHost(SimHost::fromJson(
            std::string(R"({"windows": ")") + version + R"(", "drives": {"E": {"folder": "e", "device": {}}}})",
            dir_ / version));
        guitest::ApplicationScope fresh;
        script->expectDialog(PromptIcon::Error, "Please insert SD/MMC card!", {Button::Ok, Button::Cancel},
                             PromptAnswer::Cancel);
        EXPECT_EQ(WinMain(), 0);
        EXPECT_EQ(driveLetter, 0);
        script->verifyDone();
    }
}

}  // namespace
}  // namespace pellix::test
