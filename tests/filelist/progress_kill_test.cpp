// SPDX-License-Identifier: GPL-3.0-or-later
// A kill while the progress box is up. The kill runs in a forked child, which has the window
// and works on the parent's PC.

#include <cstdlib>
#include <iterator>

#include "tests/filelist/progress_fixture.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;

// Killed while the box is up, the commands leave what a kill leaves at any other moment: the old
// container or file and the source, whole.
TEST_F(Progress, AKillWhileTheBoxIsUpLosesNothing) {
    // The child paints the box; Qt paints with a pool of threads, which a fork does not take
    // along once the pool is running. ctest runs each test in a process of its own.
    const auto threads = std::distance(fs::directory_iterator("/proc/self/task"),
                                       fs::directory_iterator());
    if (threads > 1) GTEST_SKIP() << "needs a process of its own (as ctest runs it)";
    constexpr int kKilled = 3;
    const std::string source = "C:\\data\\big.bin", container = "E:\\secure\\big.bin.lkf";
    const fs::path marker = pc.root() / "box-was-up";
    pc.write(source, kLong);
    writeContainerNamed(container, "big.bin", "the older version");
    const std::string olderBytes = pc.read(container);
    openOnData();
    select(*window->compFiles, {"big.bin"});
    slow('C');

    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    auto child = [&] {
        auto when = onBox("Encrypting", [&](vcl::TForm&) {
            writeHostFile(marker, "");  // past the simulated PC: no change of its own
            pc.host().endProcessAtChange(1, kKilled);
        });
        prompts->expectDialog(PromptIcon::Error,
                              "File " + container + " exists in secure directory, replace it?",
                              kYesNo, PromptAnswer::Yes);
        window->EncrypClick(nullptr);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(kKilled), "");
    GTEST_FLAG_SET(death_test_style, style);

    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(pc.read(container), olderBytes);
    EXPECT_EQ(pc.read(source), kLong);
}

}  // namespace
}  // namespace pellix::test
