// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/app/entry/entry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "src/startup/appstate.h"
#include "src/vcl/forms.h"
#include "tests/vcl/gui_test_util.h"
#include "src/app/front_dialog/front_dialog.h"
#include "tests/support/scripted_prompter.h"
#include "src/platform/sim/sim_host.h"
#include "tests/support/temp_pc.h"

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
    // A program start of its own in a test that makes several: a folder of its own, since the
    // mutex of the run before is still held by this process.
    SimHost& freshPc(const std::string& name, const std::string& description) {
        resetAppState();
        takeHost();
        PellixDialog = nullptr;
        std::string folder;
        for (char ch : name) folder += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '-';
        fs::create_directories(dir_ / folder);
        return static_cast<SimHost&>(*installHost(SimHost::fromJson(description, dir_ / folder)));
    }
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

// Which discovery the entry runs on each Windows version. The PC has a Pellix drive in each place
// a method looks: at E: for pass-through, behind the port driver with the letter F, and on an
// ASPI adapter with the letter G; so the letter found tells which method ran.
TEST_F(Entry, EachWindowsVersionRunsItsOwnDiscovery) {
    enum class Runs { PassThrough, PortDriver, Aspi, Nothing };
    struct Case {
        const char* version;
        const char* windows;
        Runs runs;
    } cases[] = {
        {"4.10", "98", Runs::PortDriver},
        {"4.90", "Me", Runs::Aspi},
        {"5.0", "2000", Runs::PassThrough},
        {"5.1", "XP", Runs::PassThrough},
        {"5.2", "Server 2003, XP x64", Runs::PassThrough},
        {"6.0", "Vista", Runs::PassThrough},
        {"6.1", "7", Runs::PassThrough},
        {"6.2", "8 (and 8.1 or 10 without a manifest)", Runs::PassThrough},
        {"6.3", "8.1", Runs::PassThrough},
        {"10.0", "10 and 11", Runs::PassThrough},
        {"4.0", "NT 4.0", Runs::Nothing},
        {"5.3", "unknown", Runs::Nothing},
        {"6.4", "unknown", Runs::Nothing},
        {"7.0", "unknown", Runs::Nothing},
        {"10.1", "unknown", Runs::Nothing},
        {"11.0", "unknown", Runs::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " (" + c.windows + ")");
        SimHost& host = freshPc(c.version, std::string(R"({"windows": ")") + c.version + R"(",
            "drives": {"C": {"folder": "c"}, "E": {"folder": "e", "device": {}},
                       "F": {"folder": "f"}, "G": {"folder": "g"}},
            "portDriver": {"drive": {"letter": "F"}},
            "aspi": {"adapters": [{"targets": {"0": {"letter": "G"}}}]}})");
        guitest::ApplicationScope fresh;
        frontShown = false;
        if (c.runs == Runs::Nothing)
            script->expectDialog(PromptIcon::Error, "Please insert SD/MMC card!",
                                 {Button::Ok, Button::Cancel}, PromptAnswer::Cancel);
        else
            quitFrontDialogWhenShown();
        EXPECT_EQ(WinMain(), 0);
        const char expected = c.runs == Runs::PassThrough  ? 'E'
                              : c.runs == Runs::PortDriver ? 'F'
                              : c.runs == Runs::Aspi       ? 'G'
                                                           : 0;
        EXPECT_EQ(driveLetter, expected);
        EXPECT_EQ(frontShown, c.runs != Runs::Nothing);
        // Only pass-through opens the drive letters as devices.
        EXPECT_EQ(host.devices().driveDevice('E')->openAttempts() > 0, c.runs == Runs::PassThrough);
        script->verifyDone();
    }
}

// Windows keeps the user from the drives (no administrator's rights): the Pellix drive at E:
// refuses every open with access denied.
constexpr const char* kPellixWithoutRights = R"("E": {"folder": "e", "device":
    {"refuseOpens": 1000000, "refusal": "accessDenied"}})";

// The fixed system disk, which Windows refuses to open as a device just the same.
constexpr const char* kSystemDiskWithoutRights = R"("C": {"folder": "c", "device":
    {"kind": "disk", "refuseOpens": 1000000, "refusal": "accessDenied"}})";

std::string pcOn(const char* version, const std::string& drives,
                 const std::string& systemDisk = R"("C": {"folder": "c"})") {
    return std::string(R"({"windows": ")") + version + R"(", "drives": {)" + systemDisk + ", " +
           drives + "}}";
}

const std::string kRunAsAdministrator =
    "Windows did not allow PellixLock to talk to drive E:, so PellixLock cannot find a Pellix "
    "drive there.\n\n"
    "PellixLock needs administrator rights for this. Press Cancel at the next question, then "
    "right-click PellixLock and choose \"Run as administrator\".\n\n"
    "If PellixLock already runs as an administrator, a policy of this computer may keep programs "
    "from removable drives; ask the person who looks after it.";

TEST_F(Entry, ADriveRefusedForLackOfRightsIsExplainedOnceAndTheDriveIsAskedForAsBefore) {
    SimHost& host = freshPc("vista", pcOn("6.0", kPellixWithoutRights, kSystemDiskWithoutRights));
    script->expectMessageBox("PellixLock", kRunAsAdministrator, PromptIcon::Warning, {Button::Ok});
    expectPlugIn(PromptAnswer::Ok);
    expectPlugIn(PromptAnswer::Ok);
    expectPlugIn(PromptAnswer::Cancel);
    EXPECT_EQ(WinMain(), 0);
    EXPECT_EQ(PellixDialog, nullptr);
    EXPECT_TRUE(vcl::Application->Terminated.get());
    // Three scans, each trying the drive twice, as ever.
    EXPECT_EQ(host.devices().driveDevice('E')->openAttempts(), 6);
}

// What the box says by version and by what was refused: the open, or a request once opened. The
// fixed system disk, refused as well, is never named.
TEST_F(Entry, TheRightsBoxSaysHowToGetTheRightsOnThatWindows) {
    const std::string xpAdvice =
        "Windows did not allow PellixLock to talk to drives D: and E:, so PellixLock cannot find "
        "a Pellix drive there.\n\n"
        "PellixLock needs administrator rights for this. Press Cancel at the next question, then "
        "start PellixLock from an administrator's account: right-click it, choose \"Run as...\" "
        "and give an administrator's name and password.";
    const std::string win2000Advice =
        "Windows did not allow PellixLock to talk to drive E:, so PellixLock cannot find a Pellix "
        "drive there.\n\n"
        "PellixLock needs administrator rights for this. Press Cancel at the next question, then "
        "start PellixLock from an administrator's account: right-click it with Shift held down, "
        "choose \"Run as...\" and give an administrator's name and password.";
    struct Case {
        const char* name;
        const char* version;
        std::string drives;
        const std::string& text;
    } cases[] = {
        {"Windows 2000, the open refused", "5.0", kPellixWithoutRights, win2000Advice},
        {"Windows XP, two removable drives refused and the system disk", "5.1",
         R"("D": {"folder": "d", "type": "removable",
                  "device": {"kind": "disk", "refuseOpens": 1000000, "refusal": "accessDenied"}},
            )" + std::string(kPellixWithoutRights),
         xpAdvice},
        {"Windows 7, the INQUIRY refused", "6.1",
         R"("E": {"folder": "e", "device": {"inquiry": {"accessDenied": true}}})",
         kRunAsAdministrator},
        {"Windows 10, the vendor command refused", "10.0",
         R"("E": {"folder": "e", "device": {"vendorCommand": {"accessDenied": true}}})",
         kRunAsAdministrator},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshPc(c.name, pcOn(c.version, c.drives, kSystemDiskWithoutRights));
        guitest::ApplicationScope fresh;
        script->expectMessageBox("PellixLock", c.text, PromptIcon::Warning, {Button::Ok});
        expectPlugIn(PromptAnswer::Cancel);
        EXPECT_EQ(WinMain(), 0);
        EXPECT_EQ(driveLetter, 0);
        script->verifyDone();
    }
}

// No box where no rights were missing in the end: the drive is probed and found as ever, the
// refusal had another cause, or only fixed drives were refused (a user without an
// administrator's rights is refused the system disk too; Wine refuses Z:, the root). Each PC is
// tried with the system disk opening and with it refused.
TEST_F(Entry, NoRightsBoxWhenTheDriveIsFoundOrNothingWasRefusedForRights) {
    struct Case {
        const char* name;
        std::string drives;
        bool found;
    } cases[] = {
        {"the first open refused for lack of rights, the second accepted",
         R"("E": {"folder": "e", "device": {"refuseOpens": 1, "refusal": "accessDenied"}})", true},
        {"another drive refused, the Pellix drive found",
         R"("D": {"folder": "d", "device": {"kind": "disk", "refuseOpens": 1000000,
                                           "refusal": "accessDenied"}},
            "E": {"folder": "e", "device": {}})",
         true},
        {"a Pellix drive found after one refused",
         std::string(kPellixWithoutRights) + R"(, "F": {"folder": "f", "device": {}})", true},
        {"the drive held by another program",
         R"("E": {"folder": "e", "device": {"refuseOpens": 1000000}})", false},
        {"a request that fails on the device",
         R"("E": {"folder": "e", "device": {"inquiry": {"fails": true}}})", false},
        {"Z: refused, the fixed root of the machine",
         R"("Z": {"folder": "z", "device": {"kind": "disk", "refuseOpens": 1000000,
                                           "refusal": "accessDenied"}})",
         false},
        {"a drive the system calls fixed refused, whatever answers there",
         R"("E": {"folder": "e", "type": "fixed", "device": {"refuseOpens": 1000000,
                                                             "refusal": "accessDenied"}})",
         false},
    };
    for (const Case& c : cases)
        for (bool systemDiskRefused : {false, true}) {
            std::string name = std::string(c.name) + (systemDiskRefused ? ", C: refused" : "");
            SCOPED_TRACE(name);
            freshPc(name, systemDiskRefused ? pcOn("6.1", c.drives, kSystemDiskWithoutRights)
                                            : pcOn("6.1", c.drives));
            guitest::ApplicationScope fresh;
            frontShown = false;
            if (c.found)
                quitFrontDialogWhenShown();
            else
                expectPlugIn(PromptAnswer::Cancel);
            EXPECT_EQ(WinMain(), 0);
            EXPECT_EQ(frontShown, c.found);
            script->verifyDone();
        }
}

}  // namespace
}  // namespace pellix::test
