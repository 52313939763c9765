// SPDX-License-Identifier: GPL-3.0-or-later
// The record of a change of password: from what it says and what is in the folder, the next run
// tells which of the two passwords the change went to, given them in either order, and brings
// every container under it; it never shows a box.

#include "src/core/password_change.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "src/startup/appstate.h"
#include "src/crypto/engine.h"
#include "src/platform/folder_lock.h"
#include "src/platform/prompter.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/temp_pc.h"

namespace pellix::test {
namespace {

constexpr const char* kOld = "oldpass1";
constexpr const char* kNew = "newpass2";
constexpr const char* kFolder = "E:\\secure";

class ChangeRecord : public ::testing::Test {
  protected:
    ChangeRecord() {
        resetAppState();
        pc.mkdir(kFolder);
        for (const char* name : {"a", "b", "c"}) put(name, kOld);
    }
    ~ChangeRecord() override { resetAppState(); }

    static std::string container(const std::string& name) {
        return std::string(kFolder) + "\\" + name + ".lkf";
    }
    static std::string content(const std::string& name) { return "content of " + name; }
    void put(const std::string& name, const char* password) {
        pc.write("C:\\" + name, content(name));
        ASSERT_EQ(encryptFile("C:\\" + name, container(name), password), 1);
    }
    // The password the container opens under: "old", "new", or "" for neither.
    std::string under(const std::string& name) {
        const bool opensNew = tryPassword(container(name), kNew) == PasswordTrial::Opens;
        const bool opensOld = tryPassword(container(name), kOld) == PasswordTrial::Opens;
        return opensNew ? "new" : opensOld ? "old" : "";
    }
    void record(const std::string& lines) {
        pc.write(std::string(kFolder) + "\\" + std::string(core::kChangeRecordName),
                 "PellixLock password change\n" + lines);
    }
    std::vector<std::string> workFiles() {
        std::vector<std::string> out;
        for (const std::string& name : pc.names(kFolder))
            if (isProgramWorkName(name) && !isFolderLockName(name)) out.push_back(name);
        return out;
    }

    TempPc pc;
    PrompterScope boxes;  // any box fails the test
};

TEST_F(ChangeRecord, TellsTheDirectionWhicheverPasswordComesFirst) {
    struct Case {
        const char* what;
        std::vector<const char*> underNew;  // containers changed before the stop
        std::string lines;                  // the record
        bool stagedLeft;                    // the copy named in the record is still there
    };
    const std::string staged = ".lkf-00000000abcd.part";
    const std::vector<Case> cases = {
        {"stopped before any commit", {}, "", false},
        {"one done", {"a"}, "done a.lkf\n", false},
        {"renamed, but not yet recorded as done", {"a"}, "staging a.lkf\t" + staged + "\n", false},
        {"about to rename when stopped", {}, "staging a.lkf\t" + staged + "\n", true},
        {"the last line cut short",
         {"a", "b"},
         "done a.lkf\nstaging b.lkf\t" + staged + "\ndone b",
         false},
    };
    for (const Case& c : cases) {
        for (const bool newFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (newFirst ? ", new password first" : ""));
            for (const char* name : {"a", "b", "c"}) put(name, kOld);
            for (const char* name : c.underNew) put(name, kNew);
            record(c.lines);
            if (c.stagedLeft) pc.write(std::string(kFolder) + "\\" + staged, "part of a copy");
            ASSERT_TRUE(core::changeUnderWay(kFolder));

            const core::ChangeResult r = core::finishChange(kFolder, newFirst ? kNew : kOld,
                                                            newFirst ? kOld : kNew, {}, "test");
            ASSERT_EQ(r.kind, core::ChangeResult::Done);
            EXPECT_EQ(r.target, newFirst ? 0 : 1);
            EXPECT_EQ(r.done + r.already, 3u);
            for (const char* name : {"a", "b", "c"}) {
                EXPECT_EQ(under(name), "new") << name;
                pc.write("C:\\out", "");
                ASSERT_EQ(decryptFile(container(name), "C:\\out", kNew), 1);
                EXPECT_EQ(pc.read("C:\\out"), content(name));
            }
            EXPECT_FALSE(core::changeUnderWay(kFolder));
            EXPECT_EQ(workFiles(), std::vector<std::string>{});
        }
    }
}

TEST_F(ChangeRecord, AContainerUnderAThirdPasswordChangesNothing) {
    put("b", kNew);
    put("c", "another9");
    record("done b.lkf\n");
    const core::ChangeResult r = core::finishChange(kFolder, kOld, kNew, {}, "test");
    EXPECT_EQ(r.kind, core::ChangeResult::Neither);
    ASSERT_TRUE(r.fault);
    EXPECT_EQ(r.fault->path, container("c"));
    EXPECT_EQ(under("a"), "old");
    EXPECT_EQ(under("b"), "new");
    EXPECT_TRUE(core::changeUnderWay(kFolder));
}

TEST_F(ChangeRecord, AChangeStoppedOnTheWayKeepsARecordWithoutAPassword) {
    // Stopped before its second commit: the record stays, one container is under the new one.
    core::RekeyEvents stop;
    int commits = 0;
    stop.committing = [&](const std::string&, const std::string&) { return commits++ == 0; };
    const core::ChangeResult r = core::changePassword(kFolder, kOld, kNew, stop, "test");
    EXPECT_EQ(r.kind, core::ChangeResult::Failed);
    EXPECT_EQ(r.done, 1u);
    EXPECT_TRUE(core::changeUnderWay(kFolder));
    int underNew = 0;
    for (const char* name : {"a", "b", "c"}) underNew += under(name) == "new";
    EXPECT_EQ(underNew, 1);
    // Nothing of the copies is left; the record names no password.
    for (const std::string& name : workFiles()) EXPECT_EQ(name, core::kChangeRecordName) << name;
    const std::string text =
        pc.read(std::string(kFolder) + "\\" + std::string(core::kChangeRecordName));
    EXPECT_EQ(text.find(kOld), std::string::npos);
    EXPECT_EQ(text.find(kNew), std::string::npos);
    // Changing it to the same password is refused.
    EXPECT_EQ(core::changePassword(kFolder, kNew, kNew, {}, "test").kind, core::ChangeResult::Same);
}

// The rekey on workers, straight through the core: containers of sizes around the engine's
// pieces, one already under the new password.
class RekeyOnWorkers : public ChangeRecord {
  protected:
    static constexpr const char* kNames[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    void fill() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            pc.write("C:\\" + std::string(kNames[i]), std::string(i * 2999 + 1, char('a' + i)));
            ASSERT_EQ(encryptFile("C:\\" + std::string(kNames[i]), container(kNames[i]),
                                  i == 5 ? kNew : kOld),
                      1);
        }
    }
    // What a rekey on this many workers told, in order, and the bytes it left.
    struct Run {
        core::Outcome outcome;
        std::size_t done, failed;
        std::vector<std::string> told;
        std::map<std::string, std::string> bytes;
        bool operator==(const Run&) const = default;
    };
    Run run(unsigned workers, const std::function<void(core::RekeyEvents&)>& more = {}) {
        fill();
        auto files = core::hostRekeyFiles();
        const core::RekeyPlan plan =
            core::planRekey(core::listContainers(kFolder).containers, kOld, kNew, *files);
        Run r{};
        core::RekeyEvents events;
        events.next = [&](const std::string& path, std::size_t n, std::size_t count) {
            r.told.push_back("next " + path + " " + std::to_string(n) + "/" + std::to_string(count));
        };
        events.committing = [&](const std::string& container, const std::string&) {
            r.told.push_back("committing " + container);
            return true;
        };
        events.committed = [&](const std::string& path) { r.told.push_back("committed " + path); };
        if (more) more(events);
        core::RekeyOptions options;
        options.workers = workers;
        const core::RekeyResult result =
            core::rekeyContainers(plan, kOld, kNew, *files, events, options);
        r.outcome = result.outcome;
        r.done = result.done;
        r.failed = result.failed;
        for (const char* name : kNames) r.bytes[name] = pc.read(container(name));
        return r;
    }
};

TEST_F(RekeyOnWorkers, GiveWhatOneAtATimeGives) {
    const Run one = run(1);
    EXPECT_EQ(one.outcome, core::Outcome::Done);
    EXPECT_EQ(one.done, std::size(kNames) - 1);
    for (const char* name : kNames) EXPECT_EQ(under(name), "new") << name;
    // More workers than containers too.
    for (unsigned workers : {2u, 3u, 20u}) {
        SCOPED_TRACE(workers);
        EXPECT_TRUE(run(workers) == one);
        EXPECT_TRUE(workFiles().empty());
    }
}

// Cancelled while the workers are on their files: no further container is committed, every
// one is under one of the two passwords, and no staged copy is left.
TEST_F(RekeyOnWorkers, ACancelStopsTheWorkersAndLeavesNoCopy) {
    for (int after : {1, 3, 5}) {
        SCOPED_TRACE(after);
        std::atomic<int> started{0};
        std::atomic<bool> cancel{false};
        const Run r = run(3, [&](core::RekeyEvents& events) {
            // The engine's hook is the worker thread's own.
            events.startFile = [&](std::uint64_t, const std::function<void()>&) {
                if (++started > after) cancel = true;
                setEngineProgress([&](std::uint64_t, std::uint64_t) { return !cancel.load(); });
            };
            events.cancelled = [&] { return cancel.load(); };
        });
        EXPECT_EQ(r.outcome, core::Outcome::Cancelled);
        EXPECT_LT(r.done, std::size(kNames) - 1);
        int underNew = 0;
        for (const char* name : kNames) {
            EXPECT_NE(under(name), "") << name;
            underNew += under(name) == "new";
        }
        EXPECT_EQ(underNew, static_cast<int>(r.done) + 1);
        EXPECT_TRUE(workFiles().empty());
    }
}

}  // namespace
}  // namespace pellix::test
