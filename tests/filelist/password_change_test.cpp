// File > Change password: every container ends under the new password, also when the process
// ends between any two of the change's writes; the next run, given the two passwords in either
// order, finishes the change the record tells of.

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "commands_fixture.h"
#include "gui_test_util.h"
#include "passentr.h"
#include "password_change.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNewPassword = "fresh987";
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
        GTEST_FLAG_SET(death_test_style, "fast");
        previous_ = installPrompter(std::make_unique<OkPrompter>());
    }
    void TearDown() override {
        installPrompter(std::move(previous_));
        GTEST_FLAG_SET(death_test_style, style_);
        CommandTest::TearDown();
    }

    // The password dialog on the screen, also while the window is still being made.
    static TPasswordDlg* lastPasswordDialog() {
        for (int i = vcl::Screen->FormCount - 1; i >= 0; --i)
            if (auto* p = dynamic_cast<TPasswordDlg*>(vcl::Screen->Forms[i].get()); p && p->Visible)
                return p;
        return nullptr;
    }
    // The current password in the first dialog, then the new one twice in the second.
    static void scriptPasswords(std::string current, std::string fresh) {
        guitest::later([current, fresh] {
            TPasswordDlg* p = lastPasswordDialog();
            ASSERT_NE(p, nullptr);
            p->password->Text = current;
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
    std::string contentOf(std::size_t i) {
        return "file " + std::to_string(i) + " " + std::string(2000 * (i + 1), 'x');
    }
    void writeContainers() {
        for (std::size_t i = 0; i < containers.size(); ++i)
            writeContainerNamed(containers[i], "f" + std::to_string(i), contentOf(i));
    }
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

TEST_F(PasswordChange, BringsEveryContainerUnderTheNewPassword) {
    writeContainers();
    openOnData();
    scriptPasswords(kPassword, kNewPassword);
    window->ChangePasswordClick(nullptr);
    for (std::size_t i = 0; i < containers.size(); ++i)
        EXPECT_TRUE(under(containers[i], kNewPassword) == contentOf(i)) << containers[i];
    EXPECT_STREQ(workingPassword, kNewPassword);
    EXPECT_FALSE(core::changeUnderWay("E:\\secure"));
    EXPECT_EQ(hiddenIn("E:\\secure"), Names{});
}

TEST_F(PasswordChange, CancelAtTheCurrentPasswordChangesNothing) {
    writeContainers();
    openOnData();
    guitest::later([] {
        TPasswordDlg* p = lastPasswordDialog();
        ASSERT_NE(p, nullptr);
        guitest::key(*p, guitest::kEscape);
    });
    window->ChangePasswordClick(nullptr);
    for (std::size_t i = 0; i < containers.size(); ++i)
        EXPECT_TRUE(under(containers[i], kPassword) == contentOf(i)) << containers[i];
    EXPECT_STREQ(workingPassword, kPassword);
}

TEST_F(PasswordChange, KilledAtAnyWriteLeavesEachContainerUnderOnePasswordAndIsFinishedLater) {
    openOnData();
    int k = 1;
    for (;; ++k) {
        ASSERT_LT(k, 400) << "the change never ran to its end";
        SCOPED_TRACE("ended before change " + std::to_string(k));
        for (const std::string& name : pc.names("E:\\secure"))
            fs::remove(pc.hostPath("E:\\secure\\" + name));
        writeContainers();
        std::strcpy(workingPassword, kPassword);
        const fs::path done = pc.root() / "completed";
        fs::remove(done);
        auto child = [&] {
            scriptPasswords(kPassword, kNewPassword);
            pc.host().endProcessAtChange(static_cast<std::uint64_t>(k), kKilled);
            window->ChangePasswordClick(nullptr);
            writeHostFile(done, "");
            std::_Exit(kCompleted);
        };
        EXPECT_EXIT(
            child(),
            [](int status) {
                return WIFEXITED(status) &&
                       (WEXITSTATUS(status) == kKilled || WEXITSTATUS(status) == kCompleted);
            },
            "");
        const bool completed = fs::exists(done);
        for (std::size_t i = 0; i < containers.size(); ++i) {
            const bool underOne = under(containers[i], kPassword) == contentOf(i) ||
                                  under(containers[i], kNewPassword) == contentOf(i);
            EXPECT_TRUE(underOne) << containers[i];
        }
        if (completed) {
            EXPECT_FALSE(core::changeUnderWay("E:\\secure"));
            break;
        }
        // The next run knows one of the passwords first, either of them, and finishes the change
        // to the new one.
        if (core::changeUnderWay("E:\\secure")) {
            const bool newFirst = k % 2 == 0;
            const core::ChangeResult r = core::finishChange(
                "E:\\secure", newFirst ? kNewPassword : kPassword,
                newFirst ? kPassword : kNewPassword, {}, "PellixLock");
            ASSERT_EQ(r.kind, core::ChangeResult::Done);
            EXPECT_EQ(r.target, newFirst ? 0 : 1);
            for (std::size_t i = 0; i < containers.size(); ++i)
                EXPECT_TRUE(under(containers[i], kNewPassword) == contentOf(i)) << containers[i];
            EXPECT_FALSE(core::changeUnderWay("E:\\secure"));
        }
    }
    EXPECT_GT(k, 6);
}

// A change stopped after its first container, as a kill would leave it.
class UnfinishedChange : public PasswordChange {
  protected:
    void SetUp() override {
        PasswordChange::SetUp();
        writeContainers();
        core::RekeyEvents stopAfterOne;
        int commits = 0;
        stopAfterOne.committing = [&](const std::string&, const std::string&) {
            return commits++ == 0;
        };
        ASSERT_EQ(core::changePassword("E:\\secure", kPassword, kNewPassword, stopAfterOne,
                                       "PellixLock")
                      .kind,
                  core::ChangeResult::Failed);
        ASSERT_TRUE(core::changeUnderWay("E:\\secure"));
        std::size_t underNew = 0, underOld = 0;
        for (std::size_t i = 0; i < containers.size(); ++i) {
            underNew += under(containers[i], kNewPassword) == contentOf(i);
            underOld += under(containers[i], kPassword) == contentOf(i);
        }
        ASSERT_EQ(underNew, 1u);
        ASSERT_EQ(underOld, 2u);
        pc.write("E:\\secure\\plain.txt", "left plain until the password is known");
    }
    // The other password typed twice at the start.
    static void scriptOther(std::string other) {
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
        EXPECT_STREQ(workingPassword, kNewPassword);
        EXPECT_FALSE(core::changeUnderWay("E:\\secure"));
        // The sweep ran after the change, under the new password.
        EXPECT_FALSE(pc.exists("E:\\secure\\plain.txt"));
        EXPECT_EQ(under("E:\\secure\\plain.txt.lkf", kNewPassword),
                  "left plain until the password is known");
    }
};

TEST_F(UnfinishedChange, IsFinishedAtTheStartWhicheverPasswordWasAccepted) {
    for (const bool newAccepted : {false, true}) {
        SCOPED_TRACE(newAccepted ? "the new password accepted" : "the old password accepted");
        if (newAccepted) {
            window.reset();
            fs::remove(pc.hostPath("E:\\secure\\plain.txt.lkf"));
            writeContainers();
            core::RekeyEvents stopAfterOne;
            int commits = 0;
            stopAfterOne.committing = [&](const std::string&, const std::string&) {
                return commits++ == 0;
            };
            ASSERT_EQ(core::changePassword("E:\\secure", kPassword, kNewPassword, stopAfterOne,
                                           "PellixLock")
                          .kind,
                      core::ChangeResult::Failed);
            pc.write("E:\\secure\\plain.txt", "left plain until the password is known");
        }
        std::strcpy(workingPassword, newAccepted ? kNewPassword : kPassword);
        scriptOther(newAccepted ? kPassword : kNewPassword);
        openOnData();
        expectAllUnderNew();
    }
}

TEST_F(UnfinishedChange, CancelAtTheOtherPasswordEndsTheProgramBeforeAnythingIsEncrypted) {
    std::strcpy(workingPassword, kPassword);
    EXPECT_EXIT(
        {
            guitest::later([] {
                TPasswordDlg* p = lastPasswordDialog();
                if (p) guitest::key(*p, guitest::kEscape);
            });
            openOnData();
            std::_Exit(kCompleted);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(pc.exists("E:\\secure\\plain.txt"));
    EXPECT_FALSE(pc.exists("E:\\secure\\plain.txt.lkf"));
    EXPECT_TRUE(core::changeUnderWay("E:\\secure"));
}

TEST_F(UnfinishedChange, AWrongOtherPasswordIsAskedAgain) {
    std::strcpy(workingPassword, kPassword);
    guitest::later([] {
        TPasswordDlg* p = lastPasswordDialog();
        ASSERT_NE(p, nullptr);
        p->password->Text = "wrong123";
        p->verify->Text = "wrong123";
        scriptOther(kNewPassword);
        guitest::key(*p, guitest::kReturn);
    });
    openOnData();
    expectAllUnderNew();
}

}  // namespace
}  // namespace pellix::test
