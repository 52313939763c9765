// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's Change password on the simulated PC: the passwords typed into the password
// dialog as the user would, every box answered OK (Yes where there is one).

#include <cstdlib>
#include <cstring>

#include "tests/filelist/commands_fixture.h"
#include "tests/vcl/gui_test_util.h"
#include "src/dialogs/password_dialog.h"
#include "src/core/password_change.h"

namespace pellix::test {

namespace fs = std::filesystem;

constexpr const char* kNewPassword = "fresh987";
// The child's exit codes differ from each other and from the 0 with which the program ends when
// the start's question is cancelled.
constexpr int kKilled = 3;
constexpr int kCompleted = 4;

class OkPrompter : public Prompter {
  public:
    PromptAnswer ask(const Prompt& p) override {
        for (PromptButton b : p.buttons)
            if (b == PromptButton::Yes) return PromptAnswer::Yes;
        return PromptAnswer::Ok;
    }
};

class PasswordChange : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        style_ = GTEST_FLAG_GET(death_test_style);
        // The "fast" style forks without starting the test program afresh, so the child keeps the
        // window and the simulated PC already set up.
        GTEST_FLAG_SET(death_test_style, "fast");
        previous_ = installPrompter(std::make_unique<OkPrompter>());
    }
    void TearDown() override {
        // The earlier prompter goes back before the base class tears down, so that CommandTest
        // finds its own in place.
        installPrompter(std::move(previous_));
        GTEST_FLAG_SET(death_test_style, style_);
        CommandTest::TearDown();
    }

    // The password dialog on the screen, also while the window is still being made.
    static TPasswordDlg* lastPasswordDialog() {
        // Searched from the last form backwards, so the newest visible password dialog wins when
        // several forms exist. The callers have to handle the null result.
        for (int i = vcl::Screen->FormCount - 1; i >= 0; --i)
            if (auto* p = dynamic_cast<TPasswordDlg*>(vcl::Screen->Forms[i].get()); p && p->Visible)
                return p;
        return nullptr;
    }
    // The current password in the first dialog, then the new one twice in the second.
    static void scriptPasswords(std::string current, std::string fresh) {
        // Call this before the command that opens the dialogs, as the typing is queued to run
        // while they are up. The strings are captured by value because the callbacks outlive this
        // call.
        guitest::later([current, fresh] {
            TPasswordDlg* p = lastPasswordDialog();
            ASSERT_NE(p, nullptr);
            p->password->Text = current;
            // Queued before Return is sent to the first dialog, because that key leads on to the
            // second one.
            guitest::later([fresh] {
                TPasswordDlg* q = lastPasswordDialog();
                ASSERT_NE(q, nullptr);
                q->password->Text = fresh;
                q->verify->Text = fresh;
                guitest::key(*q, guitest::kReturn);
            });
            guitest::key(*p, guitest::kReturn);
        });
    }

    const std::vector<std::string> containers = {"E:\\secure\\a.txt.lkf", "E:\\secure\\b.txt.lkf",
                                                 "E:\\secure\\c.txt.lkf"};
    // The number and the length both depend on the index (2000 characters of filler for 0, 6000
    // for 2), so swapped or cut contents do not compare equal.
    std::string contentOf(std::size_t i) {
        return "file " + std::to_string(i) + " " + std::string(2000 * (i + 1), 'x');
    }
    void writeContainers() {
        for (std::size_t i = 0; i < containers.size(); ++i)
            writeContainerNamed(containers[i], std::string("f").append(std::to_string(i)),
                                contentOf(i));
    }
    // The content if the container opens under this password, else nullopt. A wrong password is an
    // ordinary answer here, so mismatch reports are off during the attempt. The flag is then set
    // to 1, not to its former value, and the output is removed so that no plain copy stays behind.
    std::optional<std::string> under(const std::string& container, const char* password) {
        const std::string out = "C:\\decrypted.out";
        reportMismatch = 0;
        std::optional<std::string> content;
        if (decryptFile(container, out, password)) content = pc.read(out);
        reportMismatch = 1;
        fs::remove(pc.hostPath(out));
        return content;
    }

    std::unique_ptr<Prompter> previous_;
    std::string style_;
};

// A change stopped after its first container, as a kill would leave it.
class UnfinishedChange : public PasswordChange {
  protected:
    void SetUp() override {
        PasswordChange::SetUp();
        writeContainers();
        core::RekeyEvents stopAfterOne;
        int commits = 0;
        // The counter is 0 at the first commit, which is let through, and 1 at the second, which
        // is refused. So exactly one container has changed when changePassword returns Failed, and
        // the record of the change stays.
        stopAfterOne.committing = [&](const std::string&, const std::string&) {
            return commits++ == 0;
        };
        ASSERT_EQ(
            core::changePassword("E:\\secure", kPassword, kNewPassword, stopAfterOne, "PellixLock")
                .kind,
            core::ChangeResult::Failed);
        ASSERT_TRUE(core::changeUnderWay("E:\\secure"));
        std::size_t underNew = 0, underOld = 0;
        for (std::size_t i = 0; i < containers.size(); ++i) {
            // Each comparison adds 1 or 0, and a container that does not open counts as 0. With
            // three containers the sums must be 1 and 2.
            underNew += under(containers[i], kNewPassword) == contentOf(i);
            underOld += under(containers[i], kPassword) == contentOf(i);
        }
        ASSERT_EQ(underNew, 1u);
        ASSERT_EQ(underOld, 2u);
        // Shows whether the start's sweep has run: the file stays plain if the program ends at the
        // question, and becomes a container once the change is finished.
        pc.write("E:\\secure\\plain.txt", "left plain until the password is known");
    }
    // The other password typed twice at the start.
    static void scriptOther(std::string other) {
        // One dialog takes both fields here, unlike scriptPasswords. It comes up while the window
        // is being made, so this is queued before openOnData.
        guitest::later([other] {
            TPasswordDlg* p = lastPasswordDialog();
            ASSERT_NE(p, nullptr);
            p->password->Text = other;
            p->verify->Text = other;
            guitest::key(*p, guitest::kReturn);
        });
    }
    void expectAllUnderNew() {
        for (std::size_t i = 0; i < containers.size(); ++i)
            EXPECT_TRUE(under(containers[i], kNewPassword) == contentOf(i)) << containers[i];
        // Holds whichever password was accepted at the start: the working one ends as the new one.
        EXPECT_STREQ(workingPassword, kNewPassword);
        EXPECT_FALSE(core::changeUnderWay("E:\\secure"));
        // The sweep ran after the change, under the new password.
        EXPECT_FALSE(pc.exists("E:\\secure\\plain.txt"));
        EXPECT_EQ(under("E:\\secure\\plain.txt.lkf", kNewPassword),
                  "left plain until the password is known");
    }
};

}  // namespace pellix::test
