// File > Change password: every container ends under the new password and the working password
// is the new one; a change left unfinished is finished at the next start, whichever of the two
// passwords was accepted there.

#include "password_change_fixture.h"

namespace pellix::test {
namespace {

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
