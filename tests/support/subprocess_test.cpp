// SPDX-License-Identifier: GPL-3.0-or-later
// The process launcher hands each argument over as it is, and gives the exit code, a wait that
// runs out, and a kill.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/subprocess.h"
#include "tests/support/temp_pc.h"

namespace pellix::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Subprocess, HandsOverEveryArgumentAsItIsAndGivesTheExitCode) {
    // What a command line has to quote or escape: blanks, quotes, backslashes before a quote or
    // at the end of a quoted argument, nothing at all.
    const std::vector<std::string> args{"plain", "two words", "", "say \"hi\"", "end\\",
                                        "C:\\a b\\", "\\\\\"", "a\\\\b", "\ttab"};
    TempFolder folder("pellix-proc");
    const auto out = folder.path() / "out";
    std::string expected;
    for (const std::string& a : args) expected += a + "\n";
    std::vector<std::string> command{"7"};
    command.insert(command.end(), args.begin(), args.end());

    Process p(PELLIX_ECHO, command, out);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait(seconds(30)), 7);
    EXPECT_EQ(readHostFile(out), expected);
}

TEST(Subprocess, AWaitRunsOutWhileItRunsAndAKillEndsIt) {
    Process p(PELLIX_ECHO, {"wait"});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait(milliseconds(100)), std::nullopt);
    EXPECT_TRUE(p.running());
    p.kill();
    EXPECT_FALSE(p.running());
    EXPECT_EQ(p.wait(milliseconds(0)), Process::kKilled);
}

}  // namespace
}  // namespace pellix::test
