// SPDX-License-Identifier: GPL-3.0-or-later
// The road of one file through the whole program, from the entry on a simulated XP PC: the front
// dialog, a new password typed twice, the file window, Encrypt with the source wiped, Decrypt
// with the container deleted, and out again through the close box.

#include <gtest/gtest.h>

#include <filesystem>

#include "src/startup/appstate.h"
#include "src/filelist/file_window.h"
#include "src/app/entry/entry.h"
#include "src/vcl/forms.h"
#include "tests/vcl/gui_test_util.h"
#include "src/dialogs/password_dialog.h"
#include "src/app/front_dialog/front_dialog.h"
#include "tests/support/scripted_prompter.h"
#include "src/platform/sim/sim_host.h"
#include "tests/support/temp_pc.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using Button = PromptButton;

template <class T>
T* newestOwned(vcl::TComponent* owner) {
    for (int i = owner->ComponentCount - 1; i >= 0; --i)
        if (auto* c = dynamic_cast<T*>(owner->Components[i].get())) return c;
    return nullptr;
}

int row(vcl::TCustomListBox& list, const std::string& text) {
    for (int i = 0; i < list.Items->Count; ++i)
        if (list.Items->Strings[i].get() == text) return i;
    return -1;
}

TEST(Road, OneFileThroughEncryptAndDecrypt) {
    resetAppState();
    guitest::app();
    TempFolder folder("pellix-road");
    const fs::path& dir = folder.path();
    const std::string content = "Quarterly report\n" + std::string(3000, 'r');
    writeHostFile(dir / "c" / "report.doc", content);
    fs::create_directories(dir / "c" / "WINDOWS" / "Temp");
    installHost(SimHost::fromJson(R"({"windows": "5.1",
        "drives": {"C": {"folder": "c"}, "E": {"folder": "e", "device": {"serial": "0123456789AB"}}},
        "registry": {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion":
                     {"SystemRoot": "C:\\WINDOWS"}}})",
                                  dir));
    guitest::ApplicationScope application;
    PrompterScope script;
    script->expectDialog(PromptIcon::Information,
                         "File C:\\report.doc: Encryption was a success! Would you like to delete the source file?",
                         {Button::Yes, Button::No}, PromptAnswer::Yes);
    script->expectDialog(PromptIcon::Information,
                         "File E:\\secure\\report.doc.lkf: Decryption was a success! Would you like to delete "
                         "the encrypted file in secure directory?",
                         {Button::Yes, Button::No}, PromptAnswer::Yes);

    bool walked = false;
    guitest::later([&] {
        ASSERT_NE(PellixDialog, nullptr);
        guitest::later([&] {
            TPasswordDlg* password = newestOwned<TPasswordDlg>(PellixDialog);
            ASSERT_NE(password, nullptr);
            ASSERT_TRUE(password->verify->Visible.get());  // no container yet: typed twice
            password->password->Text = "Pellix42";
            password->verify->Text = "Pellix42";
            guitest::later([&] {
                TCryptography* window = newestOwned<TCryptography>(PellixDialog);
                ASSERT_NE(window, nullptr);
                EXPECT_EQ(window->compDirList->Directory.get(), "C:\\");
                int source = row(*window->compFiles, "report.doc");
                ASSERT_GE(source, 0);
                window->compFiles->Selected[source] = true;
                guitest::click(*window->encrypt);

                EXPECT_FALSE(fs::exists(dir / "c" / "report.doc"));  // wiped and deleted
                ASSERT_TRUE(fs::exists(dir / "e" / "secure" / "report.doc.lkf"));
                int container = row(*window->secureFiles, "report.doc.lkf");
                ASSERT_GE(container, 0);
                window->secureFiles->Selected[container] = true;
                guitest::click(*window->decrypt);

                EXPECT_EQ(readHostFile(dir / "c" / "report.doc"), content);
                EXPECT_FALSE(fs::exists(dir / "e" / "secure" / "report.doc.lkf"));
                EXPECT_GE(row(*window->compFiles, "report.doc"), 0);
                EXPECT_EQ(window->secureFiles->Items->Count.get(), 0);
                walked = true;
                guitest::closeBox(*window);
            });
            guitest::key(*password, guitest::kReturn);
        });
        guitest::key(*PellixDialog, guitest::kReturn);
    });
    EXPECT_EQ(WinMain(), 0);
    EXPECT_TRUE(walked);
    EXPECT_STREQ(workingPassword, "Pellix42");
    // Nothing of the file is left in the work folder.
    EXPECT_TRUE(fs::is_empty(dir / "c" / "WINDOWS" / "Temp"));
    takeHost();
    PellixDialog = nullptr;
}

}  // namespace
}  // namespace pellix::test
