// SPDX-License-Identifier: GPL-3.0-or-later
// File > Change password: every container ends under the new password and the working password
// is the new one; a change left unfinished is finished at the next start, whichever of the two
// passwords was accepted there.

#include "tests/filelist/password_change_fixture.h"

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

// A pulled drive loses what has not reached it: each copy is on the disk before it takes its
// container's name, and so is the record's line that names it, so that the record tells the
// next run which containers have changed; the record goes only once the last name is on the disk.
TEST_F(PasswordChange, EachCopyAndItsRecordReachTheDiskBeforeItTakesTheContainersName) {
    writeContainers();
    openOnData();
    scriptPasswords(kPassword, kNewPassword);
    pc.host().recordSteps();
    window->ChangePasswordClick(nullptr);
    const std::vector<std::string> steps = pc.host().steps();
    SCOPED_TRACE(::testing::PrintToString(steps));
    auto ends = [](const std::string& s, const std::string& end) {
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    };
    std::size_t previous = 0, replaced = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].rfind("replace ", 0) != 0 || !ends(steps[i], ".lkf")) continue;
        ++replaced;
        const std::string staged = steps[i].substr(8, steps[i].find(" -> ") - 8);
        bool copySynced = false, recordSynced = false;
        for (std::size_t j = previous; j < i; ++j) {
            copySynced = copySynced || steps[j] == "sync " + staged;
            recordSynced = recordSynced || (steps[j].rfind("sync ", 0) == 0 &&
                                            ends(steps[j], std::string(core::kChangeRecordName)));
        }
        EXPECT_TRUE(copySynced) << steps[i];
        EXPECT_TRUE(recordSynced) << steps[i];
        previous = i;
    }
    EXPECT_EQ(replaced, containers.size());
    long folderSynced = -1, recordGone = -1;
    for (std::size_t i = previous; i < steps.size(); ++i) {
        if (steps[i].rfind("sync folder ", 0) == 0 && folderSynced < 0)
            folderSynced = static_cast<long>(i);
        if (steps[i].rfind("delete ", 0) == 0 &&
            ends(steps[i], std::string(core::kChangeRecordName)))
            recordGone = static_cast<long>(i);
    }
    EXPECT_GT(folderSynced, 0);
    EXPECT_GT(recordGone, folderSynced);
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
