// SPDX-License-Identifier: GPL-3.0-or-later
// A change of password whose process ends between any two of its writes: each container is
// under one of the two passwords, and the next run, given them in either order, finishes the
// change the record tells of. Cancel at the start's question for the other password ends the
// program before anything is encrypted. Both run in a forked child, as for Encrypt and Decrypt.

#include <sys/wait.h>

#include <cstdlib>

#include "tests/filelist/password_change_fixture.h"

namespace pellix::test {
namespace {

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
            const core::ChangeResult r =
                core::finishChange("E:\\secure", newFirst ? kNewPassword : kPassword,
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

}  // namespace
}  // namespace pellix::test
