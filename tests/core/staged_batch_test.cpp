// SPDX-License-Identifier: GPL-3.0-or-later
// What the window and lkf share about a staged file besides its commit: its fresh name, the wipe
// of plain data before it goes, and the order in which a batch of them is made durable and named.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "src/platform/native_fs.h"
#include "src/core/staged_output.h"
#include "tests/support/temp_pc.h"
#include "src/core/wipe_content.h"

namespace pellix::core {
namespace {

TEST(StagedName, EachFrontEndKeepsItsFormAndATakenNameIsTriedAfresh) {
    const std::regex window(R"(\.CD[a-z0-9]{6}\.part)"), lkf(R"(\.lkf-[0-9a-f]{12}\.part)");
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(std::regex_match(windowStagedName(), window));
        EXPECT_TRUE(std::regex_match(lkfStagedName(), lkf));
    }
    EXPECT_EQ(stageNoteName("E:\\s\\.CDab12cd.part"), "E:\\s\\.CDab12cd.note");

    struct Case {
        std::vector<int> answers;  // what make says, try by try
        int attempts;
        int error;
        std::size_t tries;
    };
    const Case cases[] = {
        {{0}, 5, 0, 1},
        {{EEXIST, EEXIST, 0}, 5, 0, 3},
        {{EEXIST, EACCES, 0}, 5, EACCES, 2},  // only a taken name is tried again
        {{EEXIST, EEXIST, EEXIST}, 3, EEXIST, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tried;
        const StagedName got = claimStagedName(
            "E:\\s\\", lkfStagedName,
            [&](const std::string& path) {
                tried.push_back(path);
                return c.answers[tried.size() - 1];
            },
            c.attempts);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(tried.size(), c.tries);
        EXPECT_EQ(got.path, c.error == 0 ? tried.back() : std::string());
        for (const std::string& t : tried) EXPECT_EQ(t.rfind("E:\\s\\.lkf-", 0), 0u) << t;
    }
}

// Every length around the block's edges: the file keeps its length and holds zeros only, and
// progress ends at the whole; the window's wipe (through the host) and lkf's (a file of this
// system) are the same call.
TEST(Wipe, OverwritesEveryByteWithZerosAndThenRemovesTheFile) {
    test::TempPc pc("CE");
    std::vector<unsigned char> block(16, 0xAA);
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 53u}) {
        const std::string path = "E:\\plain" + std::to_string(length) + ".txt";
        pc.write(path, std::string(length, 'p'));
        int error = 0;
        std::unique_ptr<HostFile> file = host().open(path, kWrite, error);
        ASSERT_TRUE(file) << error;
        std::uint64_t lastDone = 1, lastTotal = 1;
        EXPECT_TRUE(overwriteWithZeros(*file, block, [&](std::uint64_t d, std::uint64_t t) {
            lastDone = d;
            lastTotal = t;
        }));
        file.reset();
        EXPECT_EQ(pc.read(path), std::string(length, '\0')) << length;
        EXPECT_EQ(lastDone, length);
        EXPECT_EQ(lastTotal, length);

        const std::string native = test::hostText(pc.hostPath(path));
        std::unique_ptr<HostFile> direct = native::openFile(native, kWrite, error);
        ASSERT_TRUE(direct) << error;
        pc.write(path, std::string(length, 'q'));
        EXPECT_TRUE(overwriteWithZeros(*direct, block));
        direct.reset();
        EXPECT_EQ(pc.read(path), std::string(length, '\0')) << length;

        WipeOutcome gone = wipeAndRemove(host().open(path, kWrite, error), path, block);
        EXPECT_TRUE(gone.overwritten);
        EXPECT_TRUE(gone.deleted);
        EXPECT_FALSE(pc.exists(path));
    }
    // A file that could not be opened is removed all the same: the caller wants it gone.
    pc.write("E:\\locked.txt", "plain");
    WipeOutcome unopened = wipeAndRemove(nullptr, "E:\\locked.txt", block);
    EXPECT_FALSE(unopened.overwritten);
    EXPECT_TRUE(unopened.deleted);
    EXPECT_FALSE(pc.exists("E:\\locked.txt"));
}

// The whole way of a staged file, on the program's host and on this system's own file calls
// (what lkf uses): a fresh name past one that is taken, written, refused over an existing file
// unless replacing, and wiped when it is not wanted.
TEST(StagedFile, IsClaimedWrittenCommittedAndWipedAlikeOnTheHostAndOnThisSystem) {
    test::TempPc pc("CE");
    struct Way {
        const char* label;
        std::function<std::string(const std::string&)> path;  // program path -> its path here
        std::function<std::unique_ptr<HostFile>(const std::string&, unsigned, int&)> open;
        std::function<int(const std::string&, const std::string&, bool)> move;
    };
    const Way ways[] = {
        {"host", [](const std::string& p) { return p; },
         [](const std::string& p, unsigned f, int& e) { return host().open(p, f, e); },
         [](const std::string& a, const std::string& b, bool replace) {
             return commitName(a, b, replace).error;
         }},
        {"native", [&](const std::string& p) { return test::hostText(pc.hostPath(p)); },
         [](const std::string& p, unsigned f, int& e) { return native::openFile(p, f, e); },
         [](const std::string& a, const std::string& b, bool replace) {
             return replace ? native::replaceFile(a, b) : native::renameNoReplace(a, b);
         }},
    };
    const unsigned create = kRead | kWrite | kCreate | kExclusive | kNoFollow | kOwnerOnly;
    std::vector<unsigned char> block(8);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.label);
        pc.write("E:\\.lkf-000000000000.part", "someone else's");
        pc.write("E:\\out.txt", "old");
        const std::string folder = way.path("E:\\");
        int n = 0;
        auto names = [&] { return ".lkf-00000000000" + std::to_string(n++) + ".part"; };
        std::unique_ptr<HostFile> file;
        const StagedName claimed = claimStagedName(
            folder.back() == native::separator() ? folder : folder + native::separator(), names,
            [&](const std::string& p) {
                int e = 0;
                file = way.open(p, create, e);
                return file ? 0 : e;
            },
            5);
        ASSERT_TRUE(claimed.ok()) << claimed.error;
        EXPECT_EQ(pc.read("E:\\.lkf-000000000000.part"), "someone else's");
        ASSERT_TRUE(file);
        ASSERT_EQ(file->write("new", 3), 3);
        ASSERT_EQ(file->sync(), 0);
        file.reset();
        const std::string out = way.path("E:\\out.txt");

        EXPECT_EQ(way.move(claimed.path, out, false), EEXIST);
        EXPECT_EQ(pc.read("E:\\out.txt"), "old");
        EXPECT_EQ(way.move(claimed.path, out, true), 0);
        EXPECT_EQ(pc.read("E:\\out.txt"), "new");
        EXPECT_FALSE(pc.exists("E:\\.lkf-000000000001.part"));

        // Another staged file of plain data, not wanted after all.
        int e = 0;
        std::unique_ptr<HostFile> plain = way.open(way.path("E:\\.lkf-000000000009.part"), create, e);
        ASSERT_TRUE(plain) << e;
        ASSERT_EQ(plain->write("secret", 6), 6);
        EXPECT_TRUE(overwriteWithZeros(*plain, block));
        plain.reset();
        EXPECT_EQ(pc.read("E:\\.lkf-000000000009.part"), std::string(6, '\0'));
        pc.host().remove("E:\\.lkf-000000000009.part");
        pc.host().remove("E:\\.lkf-000000000000.part");
        pc.host().remove("E:\\out.txt");
    }
}

// An output that writes down what is asked of it, in one log for the batch.
class Recorded : public BatchOutput {
  public:
    Recorded(std::string name, std::uint64_t fs, std::vector<std::string>& log, bool fsSyncs = true,
             int syncError = 0)
        : name_(std::move(name)), fs_(fs), log_(log), fsSyncs_(fsSyncs), syncError_(syncError) {}
    std::uint64_t fileSystem() const override { return fs_; }
    bool syncWithItsFileSystem() override {
        log_.push_back("syncfs " + name_);
        return fsSyncs_;
    }
    int syncContent() override {
        log_.push_back("sync " + name_);
        return syncError_;
    }
    int takeName() override {
        log_.push_back("name " + name_);
        return 0;
    }
    void discard() override { log_.push_back("discard " + name_); }

  private:
    std::string name_;
    std::uint64_t fs_;
    std::vector<std::string>& log_;
    bool fsSyncs_;
    int syncError_;
};

TEST(Batch, EveryContentIsOnTheDiskBeforeAnyNameAndAFileSystemIsSyncedOnceWhereItCanBe) {
    std::vector<std::string> log;
    // a and b share a file system that syncs whole; c and d one that cannot, so each syncs on its
    // own; d's sync fails, and d takes no name.
    Recorded a("a", 1, log), b("b", 1, log), c("c", 2, log, false), d("d", 2, log, true, EIO);
    std::vector<BatchOutput*> outputs{&a, &c, &b, &d};
    std::vector<std::pair<std::size_t, int>> told;
    EXPECT_TRUE(commitBatch(outputs, {}, [&](std::size_t i, int e) {
        told.emplace_back(i, e);
        log.push_back("told " + std::to_string(i));
    }));
    const std::vector<std::string> expected{
        "syncfs a", "syncfs c", "sync c", "sync d",  // the syncs, in the order added
        "name a",   "told 0",   "name c", "told 1", "name b", "told 2", "told 3"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(told.back(), std::make_pair(std::size_t{3}, EIO));

    // Alone, an output syncs its own content: a file system's sync is for many.
    log.clear();
    Recorded alone("alone", 1, log);
    std::vector<BatchOutput*> one{&alone};
    EXPECT_TRUE(commitBatch(one, {}, [](std::size_t, int) {}));
    EXPECT_EQ(log, (std::vector<std::string>{"sync alone", "name alone"}));

    // Stopped after the first name: the rest are discarded, none named.
    log.clear();
    int names = 0;
    std::vector<BatchOutput*> three{&a, &b, &c};
    EXPECT_FALSE(commitBatch(three, [&] { return names == 1; },
                             [&](std::size_t, int) { ++names; }));
    EXPECT_EQ(log, (std::vector<std::string>{"syncfs a", "syncfs c", "sync c", "name a",
                                             "discard b", "discard c"}));
}

}  // namespace
}  // namespace pellix::core
