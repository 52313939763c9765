// SPDX-License-Identifier: GPL-3.0-or-later
// The journal of plain work files, with real processes: a writer that dies leaves a file the
// next sweep wipes; a file that is no longer the one noted, or that a live writer holds, stays.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "src/platform/plain_journal.h"
#include "tests/support/temp_pc.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using journal::Journal;
using journal::Tracked;

const std::string kPlain = "the plain bytes of a decrypted file";

bool allZero(const std::string& bytes) {
    return bytes.find_first_not_of('\0') == std::string::npos;
}

class PlainJournal : public ::testing::Test {
protected:
    // Notes and makes a plain work file at path in a child process that writes kPlain into it
    // and then, with hold, waits until it is killed; without, it ends without striking the note.
    // The child's pid (already dead without hold).
    pid_t writeInChild(const fs::path& path, bool hold) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            std::unique_ptr<Tracked> tracked;
            int made = journal.track(path.string(), [&] {
                int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd < 0) return errno;
                const bool ok = ::write(fd, kPlain.data(), kPlain.size()) ==
                                static_cast<ssize_t>(kPlain.size());
                ::close(fd);
                return ok ? 0 : EIO;
            }, tracked);
            char c = made == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            if (hold)
                for (;;) ::pause();
            std::_Exit(0);  // as a kill: no gone(), no clean-up
        }
        ::close(ready[1]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        ::close(ready[0]);
        if (!hold) reap(pid);
        return pid;
    }
    static void reap(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    TempFolder folder{"pellix-journal"};
    Journal journal{"window", (folder.path() / "state").string()};
};

TEST_F(PlainJournal, ADeadWritersFileIsWipedAndOnlyItsOwnFileIsEverTouched) {
    struct Case {
        const char* name;
        // What happens to the file after its writer died; the file the test then looks at.
        std::function<void(const fs::path& file)> meanwhile;
        bool wiped;
    };
    const Case cases[] = {
        {"left as the writer left it", [](const fs::path&) {}, true},
        {"replaced by another file of that name",
         [](const fs::path& file) {
             fs::remove(file);
             writeHostFile(file, kPlain);
         },
         false},
        {"replaced by a link to another file",
         [&](const fs::path& file) {
             fs::remove(file);
             writeHostFile(folder.path() / "elsewhere", kPlain);
             fs::create_symlink(folder.path() / "elsewhere", file);
         },
         false},
        {"removed", [](const fs::path& file) { fs::remove(file); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder.path() / ".CDabcdef.part";
        writeInChild(file, false);
        // What the sweep writes into the file is seen through a second name for it.
        const fs::path kept = folder.path() / "kept";
        fs::create_hard_link(file, kept);
        c.meanwhile(file);

        Journal::Swept swept = journal.sweep();
        EXPECT_EQ(swept.wiped, c.wiped ? 1 : 0);
        EXPECT_EQ(swept.held, 0);
        if (c.wiped) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
            EXPECT_EQ(fs::file_size(kept), kPlain.size());
            EXPECT_TRUE(allZero(readHostFile(kept)));
        } else {
            EXPECT_EQ(readHostFile(kept), kPlain);
            if (fs::exists(file)) {
                EXPECT_EQ(readHostFile(file), kPlain);
            }
        }
        // Settled once: the note is struck, and a second sweep finds nothing.
        EXPECT_FALSE(fs::exists(journal.path()));
        EXPECT_EQ(journal.sweep().leftAlone, 0);
        fs::remove(file);
        fs::remove(kept);
        fs::remove(folder.path() / "elsewhere");
    }
}

TEST_F(PlainJournal, ALiveWritersFileStaysUntilItsWriterIsGone) {
    const fs::path file = folder.path() / ".lkf-0123456789ab.part";
    pid_t writer = writeInChild(file, true);
    Journal::Swept swept = journal.sweep();
    EXPECT_EQ(swept.held, 1);
    EXPECT_EQ(swept.wiped, 0);
    EXPECT_EQ(readHostFile(file), kPlain);
    // The note survives the sweep, so that the file is found once the writer is killed.
    ::kill(writer, SIGKILL);
    reap(writer);
    EXPECT_EQ(journal.sweep().wiped, 1);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PlainJournal, AFileThatIsGoneOrInPlaceIsStruckAndACutLineIsNone) {
    const fs::path file = folder.path() / ".CDqwerty.part", final = folder.path() / "notes.txt";
    std::unique_ptr<Tracked> tracked;
    ASSERT_EQ(journal.track(file.string(), [&] {
        writeHostFile(file, kPlain);
        return 0;
    }, tracked), 0);
    fs::rename(file, final);
    tracked->gone();
    // A crash cut the next note short: no newline.
    {
        std::ofstream out(journal.path(), std::ios::app | std::ios::binary);
        out << "file 1 2 3 2e43";
    }
    // Another file under the old name is not the one noted.
    writeHostFile(file, kPlain);
    Journal::Swept swept = journal.sweep();
    EXPECT_EQ(swept.wiped + swept.held + swept.leftAlone, 0);
    EXPECT_EQ(readHostFile(final), kPlain);
    EXPECT_EQ(readHostFile(file), kPlain);
    // The journal and its folder are the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat((folder.path() / "state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PlainJournal, WithoutAStateFolderTheFileIsMadeAndNothingNoted) {
    Journal nowhere{"window", "/proc/no-such-place"};
    const fs::path file = folder.path() / "plain";
    std::unique_ptr<Tracked> tracked;
    EXPECT_EQ(nowhere.track(file.string(), [&] {
        writeHostFile(file, kPlain);
        return 0;
    }, tracked), 0);
    ASSERT_NE(tracked, nullptr);
    tracked->gone();
    EXPECT_EQ(readHostFile(file), kPlain);
    // And a creation that fails is told as it failed.
    EXPECT_EQ(journal.track(file.string(), [] { return EEXIST; }, tracked), EEXIST);
}

}  // namespace
}  // namespace pellix::test
