// SPDX-License-Identifier: GPL-3.0-or-later
// Putting a finished file in place, for the window and lkf alike: each failure says its step,
// its path and the system's reason.

#include "src/core/staged_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/support/temp_pc.h"

namespace pellix::core {
namespace {

// Runs commitName, makeDurable and syncFolder on a simulated PC and checks the files left behind
// as well as the StageResult. A result tests as true on success; on failure it holds the step, the
// path and an errno value, and reason() gives strerror's text for that value.
TEST(StagedOutput, ANameIsTakenWithoutReplacingUnlessReplacingWasAgreed) {
    test::TempPc pc("CE");
    pc.write("E:\\new.part", "new");
    pc.write("E:\\a.txt", "old");

    StageResult refused = commitName("E:\\new.part", "E:\\a.txt", false);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.failedAt, StageStep::Rename);
    // The path told is the name that was wanted, not the part file.
    EXPECT_EQ(refused.path, "E:\\a.txt");
    EXPECT_EQ(refused.error, EEXIST);
    EXPECT_EQ(refused.reason(), std::strerror(EEXIST));
    // A refusal leaves both files as they were, so the same part file can be committed again
    // below.
    EXPECT_EQ(pc.read("E:\\a.txt"), "old");
    EXPECT_EQ(pc.read("E:\\new.part"), "new");

    EXPECT_TRUE(commitName("E:\\new.part", "E:\\a.txt", true));
    EXPECT_EQ(pc.read("E:\\a.txt"), "new");
    EXPECT_FALSE(pc.exists("E:\\new.part"));

    pc.write("E:\\b.part", "b");
    EXPECT_TRUE(commitName("E:\\b.part", "E:\\b.txt", false));
    EXPECT_TRUE(makeDurable("E:\\b.txt", "E:\\"));
    EXPECT_EQ(pc.read("E:\\b.txt"), "b");
}

TEST(StagedOutput, AFolderIsNeverReplacedAndAMissingFileCannotBeForced) {
    test::TempPc pc("CE");
    pc.write("E:\\new.part", "new");
    pc.mkdir("E:\\folder");
    // Agreeing to replace does not extend to folders: the call fails even with true, and new.part
    // survives.
    StageResult folder = commitName("E:\\new.part", "E:\\folder", true);
    EXPECT_EQ(folder.failedAt, StageStep::Rename);
    EXPECT_EQ(folder.error, EISDIR);
    EXPECT_TRUE(pc.exists("E:\\new.part"));

    StageResult missing = makeDurable("E:\\gone.txt", "E:\\");
    EXPECT_EQ(missing.failedAt, StageStep::Open);
    EXPECT_EQ(missing.path, "E:\\gone.txt");
    EXPECT_EQ(missing.error, ENOENT);

    StageResult noFolder = syncFolder("E:\\no such folder");
    EXPECT_EQ(noFolder.failedAt, StageStep::SyncFolder);
    EXPECT_EQ(noFolder.path, "E:\\no such folder");
    EXPECT_NE(noFolder.error, 0);
}

}  // namespace
}  // namespace pellix::core
