// SPDX-License-Identifier: GPL-3.0-or-later
// A command whose process ends between any two of its changes to the file system (a crash, a
// kill): every file the user had is still there and whole, in its old form or its new one. The
// command runs in a forked child that the simulated PC ends just before its k-th change, for
// every k until the command runs to its end; the parent then looks at what the child left.

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdlib>

#include "tests/filelist/commands_fixture.h"
#include "src/core/temp_location.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;

constexpr int kKilled = 3;
constexpr int kCompleted = 4;

// Yes wherever there is a Yes (replace, delete the source, delete the container), else OK.
class YesPrompter : public Prompter {
  public:
    PromptAnswer ask(const Prompt& p) override {
        for (PromptButton b : p.buttons)
            if (b == PromptButton::Yes) return PromptAnswer::Yes;
        return PromptAnswer::Ok;
    }
};

class Killed : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        style_ = GTEST_FLAG_GET(death_test_style);
        // A fork: the child has the parent's window and works on the parent's PC.
        GTEST_FLAG_SET(death_test_style, "fast");
        previous_ = installPrompter(std::make_unique<YesPrompter>());
    }
    void TearDown() override {
        installPrompter(std::move(previous_));
        GTEST_FLAG_SET(death_test_style, style_);
        CommandTest::TearDown();
    }

    // The folders as they were before the command, with the work file FormCreate had ready.
    void clearFolders() {
        for (const char* folder : {"C:\\data", "E:\\secure", "C:\\Temp"})
            for (const std::string& name : pc.names(folder))
                fs::remove(pc.hostPath(std::string(folder) + "\\" + name));
        pc.write(tempFile, "");
    }

    // Runs the command in a child that ends just before its k-th change; true when the command
    // ran to its end without reaching it.
    bool runEndingAtChange(void (TCryptography::*command)(vcl::TObject*), int k) {
        const fs::path done = pc.root() / "completed";
        fs::remove(done);
        auto child = [&] {
            pc.host().endProcessAtChange(static_cast<std::uint64_t>(k), kKilled);
            (window.get()->*command)(nullptr);
            writeHostFile(done, "");  // past the simulated PC: no change of its own
            std::_Exit(kCompleted);
        };
        EXPECT_EXIT(
            child(),
            [](int status) {
                return WIFEXITED(status) &&
                       (WEXITSTATUS(status) == kKilled || WEXITSTATUS(status) == kCompleted);
            },
            "");
        return fs::exists(done);
    }

    std::string oldContent = "the older version, " + std::string(3000, 'o');
    std::string newContent = "the newer version, " + std::string(100000, 'n');
    std::unique_ptr<Prompter> previous_;
    std::string style_;
};

TEST_F(Killed, EncryptOverAnOlderContainerNeverLosesTheSourceOrAContainer) {
    const std::string source = "C:\\data\\report.doc", container = "E:\\secure\\report.doc.lkf";
    openOnData();
    int k = 1;
    for (;; ++k) {
        ASSERT_LT(k, 400) << "the command never ran to its end";
        SCOPED_TRACE("ended before change " + std::to_string(k));
        clearFolders();
        pc.write(source, newContent);
        writeContainerNamed(container, "report.doc", oldContent);
        reread();
        select(*window->compFiles, {"report.doc"});

        bool completed = runEndingAtChange(&TCryptography::EncrypClick, k);

        // The drive holds the old container or the new one, whole; and until the new one is in
        // place the source is untouched.
        std::optional<std::string> held = decrypted(container);
        ASSERT_TRUE(held == oldContent || held == newContent);
        const bool sourceWhole = pc.exists(source) && pc.read(source) == newContent;
        EXPECT_TRUE(sourceWhole || held == newContent);
        if (completed) {
            EXPECT_EQ(held, newContent);
            EXPECT_FALSE(pc.exists(source));
            break;
        }
    }
    // Work file, engine, staging, replacement and the wipe's writes: many places to stop at.
    EXPECT_GT(k, 30);
}

TEST_F(Killed, DecryptOverAnOlderFileNeverLosesTheFileOrTheContainer) {
    const std::string container = "E:\\secure\\notes.txt.lkf", plain = "C:\\data\\notes.txt";
    openOnData();
    std::string containerBytes;
    int k = 1;
    for (;; ++k) {
        ASSERT_LT(k, 400) << "the command never ran to its end";
        SCOPED_TRACE("ended before change " + std::to_string(k));
        clearFolders();
        writeContainerNamed(container, "notes.txt", newContent);
        containerBytes = pc.read(container);
        pc.write(plain, oldContent);
        reread();
        select(*window->secureFiles, {"notes.txt.lkf"});

        bool completed = runEndingAtChange(&TCryptography::DecryptClick, k);

        // The folder holds the old plain file or the new one, whole; and until the new one is in
        // place the container is untouched.
        ASSERT_TRUE(pc.exists(plain));
        const std::string held = pc.read(plain);
        ASSERT_TRUE(held == oldContent || held == newContent);
        const bool containerWhole = pc.exists(container) && pc.read(container) == containerBytes;
        EXPECT_TRUE(containerWhole || held == newContent);
        if (completed) {
            EXPECT_EQ(held, newContent);
            EXPECT_FALSE(pc.exists(container));
            break;
        }
    }
    EXPECT_GT(k, 3);
}

// A Decrypt killed (SIGKILL) while its work file holds plain bytes leaves that file behind: it is
// the user's alone, even under a umask that lets others read, and the next start overwrites it
// with zeros (seen through a second name kept for it) and removes it.
TEST_F(Killed, APlainWorkFileThatAKillLeavesIsPrivateAndGoesAtTheNextStart) {
    const std::string container = "E:\\secure\\notes.txt.lkf";
    openOnData();
    const mode_t mask = ::umask(022);
    const fs::path kept = pc.root() / "kept";
    int leftWithPlainBytes = 0;
    for (int k = 1;; ++k) {
        ASSERT_LT(k, 400) << "the command never ran to its end";
        SCOPED_TRACE("killed before change " + std::to_string(k));
        clearFolders();
        writeContainerNamed(container, "notes.txt", newContent);
        reread();
        select(*window->secureFiles, {"notes.txt.lkf"});
        const fs::path done = pc.root() / "completed";
        fs::remove(done);
        auto child = [&] {
            pc.host().endProcessAtChange(static_cast<std::uint64_t>(k), -SIGKILL);
            window->DecryptClick(nullptr);
            writeHostFile(done, "");
            std::_Exit(kCompleted);
        };
        EXPECT_EXIT(
            child(),
            [](int status) {
                return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                       (WIFEXITED(status) && WEXITSTATUS(status) == kCompleted);
            },
            "");
        if (fs::exists(done)) break;

        bool plainLeft = false;
        for (const std::string& name : hiddenIn("C:\\data")) {
            const fs::path file = pc.hostPath("C:\\data\\" + name);
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
            const std::string bytes = readHostFile(file);
            if (bytes.find_first_not_of('\0') != std::string::npos) {
                plainLeft = true;
                fs::create_hard_link(file, kept);
            }
        }
        // The next start: the work folder is looked for afresh.
        tempDir.clear();
        workFolderFromPasswordCheck();
        EXPECT_EQ(hiddenIn("C:\\data"), Names{});
        if (plainLeft) {
            ++leftWithPlainBytes;
            const std::string wiped = readHostFile(kept);
            EXPECT_FALSE(wiped.empty());
            EXPECT_EQ(wiped.find_first_not_of('\0'), std::string::npos);
            fs::remove(kept);
        }
    }
    ::umask(mask);
    EXPECT_GT(leftWithPlainBytes, 0);
}

}  // namespace
}  // namespace pellix::test
