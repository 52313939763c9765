// SPDX-License-Identifier: GPL-3.0-or-later
// A second copy started while the first runs says so and ends without touching any device; the
// first goes on undisturbed.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/host_kind.h"
#include "src/platform/native_fs.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_pc.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// True while some process holds the named mutex's lock file. Asked the way the program asks, under
// its guard file, so that the question never makes a copy starting at that moment take the mutex
// for taken.
bool held(const fs::path& lockFile) {
    if (!fs::exists(lockFile)) return false;
    int error = 0;
    auto guard = native::openLockFile(hostText(lockFile) + ".guard", error);
    if (!guard || guard->lock(true, true) != 0) return false;
    auto probe = native::openLockFile(hostText(lockFile), error);
    return probe && probe->lock(true, false) == EWOULDBLOCK;
}

TEST(SecondInstance, IsToldTheFirstRunsAndEndsWithoutTouchingAnything) {
    TempFolder folder("pellix-inst");
    const fs::path& dir = folder.path();
    writeHostFile(dir / "pc.json", R"({"windows": "5.1", "drives": {
        "C": {"folder": "c"}, "E": {"folder": "e", "device": {"serial": "0123456789AB"}}}})");
    // The copies have no display either.
    setEnvironment("QT_QPA_PLATFORM", "offscreen");
    const std::vector<std::string> args{hostText(dir / "pc.json")};

    Process first(PELLIX_PROBE, args, dir / "first.out");
    ASSERT_TRUE(first.started());
    // The simulated PC keeps its named mutexes as lock files beside its description.
    const fs::path lock = dir / ".mutex-VornateSecurePellix";
    auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (!held(lock) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(held(lock)) << "the first copy never took the mutex";

    // The second copy says so and ends; had it gone on, it would wait in a window, and not end
    // within the minute.
    Process second(PELLIX_PROBE, args, dir / "second.out");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(seconds(60)), 0);
    EXPECT_EQ(readHostFile(dir / "second.out"),
              "box|PellixLock|Secure Application is running\nend|0\n");

    // The first is still running and still holds the mutex.
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(held(lock));
    first.kill();
    EXPECT_FALSE(held(lock));
}

}  // namespace
}  // namespace pellix::test
