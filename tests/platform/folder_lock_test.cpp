// SPDX-License-Identifier: GPL-3.0-or-later
// One writer at a time in a folder: the lock is held or free, goes when its process dies, and a
// second writer is told who holds it; on a simulated PC, every process on the same description
// meets the same lock.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "src/platform/folder_lock.h"
#include "src/platform/native_fs.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_pc.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(FolderLockNames, OnlyTheProgramsOwnWorkFilesAreTakenForThem) {
    struct Case {
        const char* name;
        bool lock, window, work;
    };
    const Case cases[] = {
        {".pellixlock.lock", true, false, true},
        {".CDk3x9q2.part", false, true, true},
        {".CDk3x9q2.note", false, true, true},
        {".lkf-0123456789ab.part", false, false, true},
        // Near misses are the user's files.
        {".CDk3x9q.part", false, false, false},
        {".CDk3x9q2.txt", false, false, false},
        {"CDk3x9q2.part", false, false, false},
        {".CDk3-9q2.part", false, false, false},
        {".lkf-0123456789AB.part", false, false, false},
        {".lkf-0123456789a.part", false, false, false},
        {"pellixlock.lock", false, false, false},
        {"report.doc.lkf", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isFolderLockName(c.name), c.lock);
        EXPECT_EQ(isWindowWorkName(c.name), c.window);
        EXPECT_EQ(isProgramWorkName(c.name), c.work);
    }
}

TEST(FolderLockText, TellsTheHolderAndNothingAShowOfItCouldActOn) {
    const std::string text = folderLockText("lkf", 1234);
    EXPECT_EQ(text, "PellixLock folder lock\nprogram lkf\nprocess 1234\n");
    auto holder = parseFolderLockText(text);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->program, "lkf");
    EXPECT_EQ(holder->process, 1234u);

    // Anybody may write a lock file: what a box or a terminal shows of it is printable.
    holder = parseFolderLockText("PellixLock folder lock\nprogram \x1b[2Jx\nprocess 7\n");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->program, "?[2Jx");
    for (const char* told : {"", "PellixLock folder lock\n", "not ours\nprogram a\nprocess 1\n",
                             "PellixLock folder lock\nprogram a\nprocess x1\n",
                             "PellixLock folder lock\nprogram a\nprocess 1"})
        EXPECT_FALSE(parseFolderLockText(told)) << told;
}

class FolderLockTest : public ::testing::Test {
protected:
    void SetUp() override { pc.mkdir("E:\\secure"); }
    fs::path lockFile() const { return pc.hostPath("E:\\secure") / std::string(kFolderLockName); }

    TempPc pc{"CE"};
};

TEST_F(FolderLockTest, AFreeFolderIsTakenAtOnceAndLettingGoLeavesNothing) {
    FolderLockResult first = lockFolder("E:\\secure", "first", milliseconds(0));
    ASSERT_TRUE(first.lock);
    EXPECT_FALSE(first.busy);
    EXPECT_EQ(readHostFile(lockFile()), folderLockText("first", native::processId()));

    // The lock is the open file's: a second taker in the same process waits like any other.
    const auto start = std::chrono::steady_clock::now();
    FolderLockResult second = lockFolder("E:\\secure\\", "second", milliseconds(300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.busy);
    EXPECT_EQ(second.holder, "first (process " + std::to_string(native::processId()) + ")");

    first.lock.reset();
    EXPECT_FALSE(fs::exists(lockFile()));
    FolderLockResult third = lockFolder("E:\\secure", "third", milliseconds(0));
    EXPECT_TRUE(third.lock);
}

TEST_F(FolderLockTest, AFolderWithoutALockToBeHadIsNoRefusal) {
    // A missing folder: nobody can write there either, and the work's own writes say why.
    FolderLockResult missing = lockFolder("E:\\gone", "w", milliseconds(0));
    EXPECT_FALSE(missing.lock);
    EXPECT_FALSE(missing.busy);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_FALSE(pc.exists("E:\\gone"));
}

TEST_F(FolderLockTest, AFileOfThatNameThatIsNoLockIsLeftAsItIs) {
    writeHostFile(lockFile(), "somebody's own notes");
    FolderLockResult held = lockFolder("E:\\secure", "w", milliseconds(0));
    EXPECT_FALSE(held.lock);
    EXPECT_FALSE(held.busy);
    EXPECT_EQ(held.error, EEXIST);
    EXPECT_EQ(readHostFile(lockFile()), "somebody's own notes");
}

#if PELLIX_POSIX_HOST
TEST_F(FolderLockTest, ALinkOfThatNameIsNeverFollowed) {
    pc.write("C:\\target", "not to be written");
    fs::create_symlink(pc.hostPath("C:\\target"), lockFile());
    FolderLockResult held = lockFolder("E:\\secure", "w", milliseconds(0));
    EXPECT_FALSE(held.lock);
    EXPECT_EQ(held.error, kNotAFileError);
    EXPECT_EQ(pc.read("C:\\target"), "not to be written");
    EXPECT_TRUE(fs::is_symlink(lockFile()));
}
#endif

// The first line the helper wrote, once it is there.
std::string firstLine(const fs::path& output, Process& process) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = fs::exists(output) ? readHostFile(output) : "";
        if (text.find('\n') != std::string::npos) return text.substr(0, text.find('\n'));
        if (!process.running()) break;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return "";
}

// Another process holds the folder: this one is told who, until that process dies; the dead
// holder's lock file is taken over and goes with the next holder.
TEST_F(FolderLockTest, TheHolderIsToldAndADeadOneLetsGo) {
    const fs::path output = pc.root() / "holder.out";
    Process holder(PELLIX_LOCK_HOLDER, {"holder-test", hostText(pc.hostPath("E:\\secure"))},
                   output);
    ASSERT_TRUE(holder.started());
    const std::string line = firstLine(output, holder);
    ASSERT_EQ(line.rfind("held ", 0), 0u) << line;
    const std::string pid = line.substr(5);

    FolderLockResult second = lockFolder("E:\\secure", "second", milliseconds(200));
    EXPECT_FALSE(second.lock);
    ASSERT_TRUE(second.busy);
    EXPECT_EQ(second.holder, "holder-test (process " + pid + ")");

    holder.kill();
    FolderLockResult after = lockFolder("E:\\secure", "after", milliseconds(2000));
    ASSERT_TRUE(after.lock);
    EXPECT_EQ(readHostFile(lockFile()), folderLockText("after", native::processId()));
    after.lock.reset();
    EXPECT_FALSE(fs::exists(lockFile()));
}

// Two programs on one PC description reach one folder, and one lock.
TEST(FolderLockOnADescribedPc, EveryProcessOnTheDescriptionMeetsTheSameLock) {
    TempFolder folder("pellix-lockpc");
    const fs::path& dir = folder.path();
    fs::create_directories(dir / "e" / "secure");
    fs::create_directories(dir / "c");
    writeHostFile(dir / "pc.json",
                  R"({"windows": "5.1", "drives": {"C": {"folder": "c"}, "E": {"folder": "e"}}})");
    const fs::path output = dir / "holder.out";
    Process holder(PELLIX_LOCK_HOLDER, {"PellixLock", hostText(dir / "pc.json"), "E:\\secure"},
                   output);
    ASSERT_TRUE(holder.started());
    const std::string line = firstLine(output, holder);
    ASSERT_EQ(line.rfind("held ", 0), 0u) << line;

    installHost(SimHost::fromFile(dir / "pc.json"));
    FolderLockResult second = lockFolder("E:\\secure", "lkf", milliseconds(200));
    EXPECT_TRUE(second.busy);
    EXPECT_EQ(second.holder, "PellixLock (process " + line.substr(5) + ")");
    holder.kill();
    EXPECT_TRUE(lockFolder("E:\\secure", "lkf", milliseconds(2000)).lock);
    takeHost();
}

}  // namespace
}  // namespace pellix::test
