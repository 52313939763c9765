// SPDX-License-Identifier: GPL-3.0-or-later
// lkf.exe as a Windows user meets it: a child process in a scratch folder, its exit code, its
// messages and the files it leaves, with Windows' path rules and the names Windows keeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/platform/folder_host.h"
#include "src/platform/folder_lock.h"
#include "tests/support/temp_pc.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

namespace fs = std::filesystem;
using pellix::test::readHostFile;
using pellix::test::writeHostFile;

// As this process sees it: the build's path may lack the drive, and the child starts elsewhere.
const std::string& lkfBinary() {
    // The static is filled at the first call, so a relative path is resolved against the folder
    // this process is in at that moment; later calls return the same string.
    static const std::string path = fs::absolute(LKF_BINARY).string();
    return path;
}

// The exit code starts at a value none of the tests expects, so a child that did not start cannot
// pass for one that ended with 0, 1 or 3.
struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out, err;
};

// One argument as the C run-time splits a command line: quoted, with the backslashes before a
// quote doubled.
std::string quoted(const std::string& arg) {
    std::string out = "\"";
    // Length of the backslash run read but not yet written: how it must be written depends on the
    // character that follows it.
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Before a quote a run of n becomes 2n + 1 backslashes: one backslash and a quote come out
        // as three backslashes and the quote, read back as the original two characters. Before
        // another character the run stays as it is, so sub\a.txt is not changed.
        out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, '\\');
    return out + "\"";
}

// Everything a pipe gives until its writer has gone.
void drain(HANDLE pipe, std::string& into) {
    // ReadFile fails once the last write handle is closed and the pipe is empty, which ends the
    // loop. The reader owns its handle and closes it.
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
    ::CloseHandle(pipe);
}

// lkf.exe started with pipes for its standard streams.
class Child {
  public:
    // The order matters: pipes, child, closing of the child's ends, readers, and the input last.
    // The input is written whole from this thread, so output the child makes meanwhile must
    // already have somewhere to go.
    Child(const std::vector<std::string>& args, const std::string& input, const fs::path& cwd) {
        // TRUE makes both ends of a pipe inheritable, which the child's three ends need to be.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
        ::CreatePipe(&inRead, &inWrite, &inherit, 0);
        ::CreatePipe(&outRead, &outWrite, &inherit, 0);
        ::CreatePipe(&errRead, &errWrite, &inherit, 0);
        // Our ends must not reach the child. With a copy of inWrite in its own hands, it would not
        // see the end of its standard input after we close ours.
        for (HANDLE ours : {inWrite, outRead, errRead}) ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
        // The program's name goes first in the command line, since CreateProcessA gets no separate
        // application name and takes the program from there. Quoting keeps a path with spaces in
        // one piece.
        std::string line = quoted(lkfBinary());
        for (const auto& a : args) line += " " + quoted(a);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = errWrite;
        // TRUE lets the child inherit the three handles in si. It starts in cwd, so the relative
        // names in the tests' arguments mean files of the scratch folder.
        started_ = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0,
                                    nullptr, cwd.string().c_str(), &si, &process_);
        // A reader meets the end of its pipe when no write handle is left, ours included. If this
        // process kept outWrite or errWrite, drain would wait on after the child's exit and
        // finish() would hang in join.
        for (HANDLE theirs : {inRead, outWrite, errWrite}) ::CloseHandle(theirs);
        // Two threads, so that a child filling one pipe does not block while the other is being
        // read. std::ref is needed because std::thread copies its arguments; each thread appends
        // to a string of its own, so no lock is used.
        readers_.emplace_back(drain, outRead, std::ref(outcome_.out));
        readers_.emplace_back(drain, errRead, std::ref(outcome_.err));
        DWORD wrote = 0;
        // Without input the pipe is just closed, and the child finds its standard input at the end
        // straight away.
        if (!input.empty()) ::WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &wrote, nullptr);
        ::CloseHandle(inWrite);
    }
    // A child not yet collected is ended first, so that the wait in finish() returns. finish()
    // then joins the readers: destroying a std::thread that is still joinable would end the whole
    // test program.
    ~Child() {
        if (started_ && !ended_) {
            ::TerminateProcess(process_.hProcess, 1);
            finish();
        }
    }
    // The readers hold references into outcome_ and process_ holds raw handles, so a copy would
    // share handles that finish() closes. Declaring these also leaves the class without a move.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    // A second call skips the closed handles and the joined threads and returns the same outcome.
    Outcome finish() {
        if (started_ && !ended_) {
            ::WaitForSingleObject(process_.hProcess, 60000);
            ::GetExitCodeProcess(process_.hProcess, &outcome_.exitCode);
            ::CloseHandle(process_.hProcess);
            ::CloseHandle(process_.hThread);
            ended_ = true;
        }
        // The strings are complete only after the join: the process may be gone while its last
        // output still lies in the pipe.
        for (auto& r : readers_)
            if (r.joinable()) r.join();
        return outcome_;
    }

  private:
    PROCESS_INFORMATION process_{};
    // started_ without ended_ means that process_ holds open handles.
    bool started_ = false, ended_ = false;
    // The readers write here until finish() has joined them, so it is not to be read before that.
    Outcome outcome_;
    std::vector<std::thread> readers_;
};

std::string vector(const std::string& name) {
    return readHostFile(pellix::test::testData() / "vectors" / name);
}

// Lowest byte first, whatever the machine's own order: 0x12345678 gives the bytes 78 56 34 12.
std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The same container under another stored name: the name is outside the enciphered body.
std::string withStoredName(const std::string& container, const std::string& name) {
    // The name's length is in bytes 12 to 15, lowest first, so the loop takes them from 15 down.
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bits.
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(container[12 + i]);
    // The first 12 bytes stay, then come the new length and name, then what followed the old name.
    // With a.txt stored, length is 5 and the rest is taken from offset 21; under a 16-character
    // name it begins at 32.
    return container.substr(0, 12) + le32(static_cast<std::uint32_t>(name.size())) + name +
           container.substr(16 + length);
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// GoogleTest builds a new fixture object for each test, so no test sees the files of another.
class LkfExe : public ::testing::Test {
  protected:
    Outcome lkf(const std::vector<std::string>& args, const std::string& input = "") {
        Child child(args, input, root_);
        // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed
        // start the caller gets the initial exit code, which fails its own check too.
        EXPECT_TRUE(child.started()) << "cannot start " << lkfBinary();
        return child.finish();
    }
    void write(const std::string& relative, const std::string& content) {
        fs::create_directories((root_ / relative).parent_path());
        writeHostFile(root_ / relative, content);
    }
    std::string read(const std::string& relative) { return readHostFile(root_ / relative); }
    // Every file below the scratch folder with its content.
    std::map<std::string, std::string> tree() {
        // The map is sorted by path, so two trees compare equal whatever order the folder is
        // listed in. Keys use forward slashes, as in out/b.txt; an empty folder does not show.
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root_))
            if (e.is_regular_file())
                out[fs::relative(e.path(), root_).generic_string()] = readHostFile(e.path());
        return out;
    }

    // Declared before root_, which is initialised from it.
    pellix::test::TempFolder folder_{"lkf-win"};
    fs::path root_ = folder_.path();
};

TEST_F(LkfExe, StoresWhatFollowsTheLastBackslashSlashOrDriveColon) {
    write("sub/a.txt", vector("a.txt"));
    const std::string absolute = (root_ / "sub" / "a.txt").string();
    // With the drive put before a relative path, as in Z:sub\a.txt, Windows resolves it against
    // the current folder on that drive, which for the child is the scratch folder.
    const std::string drive = absolute.substr(0, 2);  // "Z:", the scratch folder's drive
    for (const std::string& typed :
         {std::string("sub\\a.txt"), std::string("sub/a.txt"), absolute, drive + "sub\\a.txt",
          std::string(".\\sub/./a.txt")}) {
        SCOPED_TRACE(typed);
        // The password line ends in CR LF here and in LF further down, yet both must give the same
        // container: the line end is no part of the password.
        Outcome o = lkf({"encrypt", "--password-stdin", typed, "made.lkf"}, "abcd\r\n");
        ASSERT_EQ(o.exitCode, 0u) << o.err;
        EXPECT_TRUE(read("made.lkf") == vector("a.txt.lkf")) << "the stored name is a.txt";
        // Each spelling has to produce the file itself, with no earlier result in its way or
        // mistaken for its own.
        fs::remove(root_ / "made.lkf");
    }
    // A folder as the destination, typed with either separator, takes name + ".lkf".
    fs::create_directories(root_ / "box");
    for (const char* box : {"box", "box\\", "box/"}) {
        SCOPED_TRACE(box);
        Outcome o = lkf({"encrypt", "--password-stdin", "sub\\a.txt", box}, "abcd\n");
        ASSERT_EQ(o.exitCode, 0u) << o.err;
        EXPECT_TRUE(read("box/a.txt.lkf") == vector("a.txt.lkf"));
        fs::remove(root_ / "box" / "a.txt.lkf");
    }
}

TEST_F(LkfExe, DecryptIntoAFolderRefusesTheNamesWindowsCannotCreate) {
    const std::string a = vector("a.txt.lkf");
    fs::create_directories(root_ / "out");
    struct Case {
        std::string stored;
        std::string written;  // "" when the name is refused
    };
    // The accepted names show that the part after the last separator counts, and that console.txt
    // and COM10.txt merely resemble devices. The refused ones hold device names in varied case,
    // with an extension or a space before it, characters Windows forbids, a dot or space at the
    // end, and the parent folder.
    const Case cases[] = {
        {"report.doc", "report.doc"},
        {"C:\\Users\\x\\b.txt", "b.txt"},
        {"d:c.txt", "c.txt"},
        {"dir/sub\\d.txt", "d.txt"},
        {"console.txt", "console.txt"},
        {"COM10.txt", "COM10.txt"},
        {"CON", ""},
        {"con.txt", ""},
        {"Nul", ""},
        {"aux .log", ""},
        {"LPT1.doc", ""},
        {"com9", ""},
        {"a?b.txt", ""},
        {"a*b.txt", ""},
        {"a<b>.txt", ""},
        {"a|b.txt", ""},
        {"say\"what\".txt", ""},
        {"ends.", ""},
        {"ends ", ""},
        {"..", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        write("c.lkf", withStoredName(a, c.stored));
        // Taken after c.lkf is written, so that the output is the one difference a run may make.
        auto before = tree();
        Outcome o = lkf({"decrypt", "--password-stdin", "c.lkf", "out"}, "abcd\n");
        auto after = tree();
        if (c.written.empty()) {
            EXPECT_EQ(o.exitCode, 1u);
            EXPECT_TRUE(contains(o.err, "cannot be used as a file name")) << o.err;
            // The comparison covers the whole scratch folder, so a partial or temporary file left
            // beside the output would show as well.
            EXPECT_EQ(after, before);
        } else {
            ASSERT_EQ(o.exitCode, 0u) << o.err;
            // The expected tree is the old one plus a single file: a second file, or the right
            // content under another name, fails the comparison.
            before["out/" + c.written] = vector("a.txt");
            EXPECT_EQ(after, before);
            fs::remove(root_ / "out" / c.written);
        }
    }
}

TEST_F(LkfExe, ReplacesOnlyWithForceAndLeavesNothingAfterAFailure) {
    write("a.txt.lkf", vector("a.txt.lkf"));
    write("out/a.txt", "older");
    Outcome kept = lkf({"decrypt", "--password-stdin", "a.txt.lkf", "out\\a.txt"}, "abcd\n");
    EXPECT_EQ(kept.exitCode, 1u);
    EXPECT_TRUE(contains(kept.err, "already exists")) << kept.err;
    EXPECT_EQ(read("out/a.txt"), "older");

    Outcome forced =
        lkf({"decrypt", "--force", "--password-stdin", "a.txt.lkf", "out\\a.txt"}, "abcd\n");
    EXPECT_EQ(forced.exitCode, 0u) << forced.err;
    EXPECT_TRUE(read("out/a.txt") == vector("a.txt"));

    // Taken after the forced run, so it holds the replaced out/a.txt. The next two runs write to
    // b.txt, which does not exist, so an existing file cannot be the cause of their failure.
    auto before = tree();
    Outcome wrong = lkf({"decrypt", "--password-stdin", "a.txt.lkf", "out\\b.txt"}, "wrong\n");
    EXPECT_EQ(wrong.exitCode, 1u);
    EXPECT_EQ(tree(), before) << "no output and no temporary file";

    Outcome nowhere = lkf({"decrypt", "--password-stdin", "a.txt.lkf", "gone\\b.txt"}, "abcd\n");
    EXPECT_EQ(nowhere.exitCode, 1u);
    EXPECT_TRUE(contains(nowhere.err, "cannot create a file in gone\\: ")) << nowhere.err;
    EXPECT_EQ(tree(), before);
}

// lkf.exe's workers give what one at a time gives: the same containers and plain files, the same
// messages in the order of the inputs, a missing file and a container under another password in
// the middle included.
TEST_F(LkfExe, FilesSideBySideGiveWhatOneAtATimeGives) {
    std::vector<std::string> sources;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "p\\f" + std::to_string(10 + i) + ".bin";
        // Sizes run from an empty file (i = 0) to 69811 bytes (i = 7) and start low again with
        // 9784 (i = 8), so the work per file is uneven. Each file repeats a letter of its own, so
        // swapped contents would be noticed.
        write("p/f" + std::to_string(10 + i) + ".bin",
              std::string(static_cast<std::size_t>(i) * 9973 % 70000, static_cast<char>('a' + i)));
        sources.push_back(name);
    }
    // Placed between f13 and f14, so good files come both before and after the failure. It
    // accounts for the one failed and the exit code 1 of the encrypt run.
    sources.insert(sources.begin() + 4, "p\\missing.bin");
    write("other.txt", "under another password");
    auto runOf = [&](const std::string& jobs) {
        const std::string enc = "enc" + jobs, dec = "dec" + jobs;
        fs::create_directories(root_ / enc);
        fs::create_directories(root_ / dec);
        std::vector<std::string> args{"encrypt", "--jobs", jobs, "--password-stdin"};
        args.insert(args.end(), sources.begin(), sources.end());
        args.push_back(enc);
        Outcome e = lkf(args, "abcd\n");
        // Adds a thirteenth container under another password to the folder, which gives decrypt
        // its one failure beside 12 successes.
        EXPECT_EQ(lkf({"encrypt", "--password-stdin", "other.txt", enc}, "wxyz\n").exitCode, 0u);
        Outcome d = lkf({"decrypt", "-j", jobs, "--password-stdin", enc, dec}, "abcd\n");
        // Makes the messages of two runs comparable: enc1\f10.bin.lkf and enc4\f10.bin.lkf both
        // become X\f10.bin.lkf. The search includes the backslash but the replacement keeps it,
        // and the loop ends because X does not bring the folder's name back.
        auto neutral = [&](std::string text) {
            for (const std::string& folder : {enc, dec})
                for (std::size_t at; (at = text.find(folder + "\\")) != std::string::npos;)
                    text = text.substr(0, at) + 'X' + text.substr(at + folder.size());
            return text;
        };
        // The order is relied on below: encrypt's exit code and messages at 0 and 1, decrypt's at
        // 2 and 3.
        return std::vector<std::string>{std::to_string(e.exitCode), neutral(e.err),
                                        std::to_string(d.exitCode), neutral(d.err)};
    };
    const auto one = runOf("1");
    EXPECT_EQ(one[0], "1");
    EXPECT_TRUE(contains(one[1], "lkf: 12 encrypted, 1 failed")) << one[1];
    EXPECT_TRUE(contains(one[3], "lkf: 12 decrypted, 1 failed")) << one[3];
    // The messages are compared as whole texts, so the same lines in another order would fail.
    EXPECT_EQ(runOf("4"), one);
    std::map<std::string, std::map<std::string, std::string>> byRun;
    for (const auto& [path, content] : tree()) {
        const auto slash = path.find('/');
        // enc1/f10.bin.lkf goes to byRun["enc1"] under f10.bin.lkf, which lets the folders of two
        // runs be compared by name and content. Files directly in the scratch folder have no slash
        // and are left out.
        if (slash != std::string::npos) byRun[path.substr(0, slash)][path.substr(slash + 1)] = content;
    }
    EXPECT_TRUE(byRun["enc4"] == byRun["enc1"]);
    EXPECT_TRUE(byRun["dec4"] == byRun["dec1"]);
    // Neither the missing input nor the container under the other password left a file here.
    EXPECT_EQ(byRun["dec1"].size(), 12u);

    // verify on workers reports what one at a time reports, the container under another
    // password among them.
    std::vector<std::string> verified;
    for (const char* jobs : {"1", "4"}) {
        const std::string enc = std::string("enc") + jobs;
        Outcome v = lkf({"verify", "-j", jobs, "--password-stdin", enc}, "abcd\n");
        // The exit code, the results and the messages go into one string, so a single comparison
        // covers them.
        std::string said = std::to_string(v.exitCode) + "\n" + v.out + v.err;
        for (std::size_t at; (at = said.find(enc)) != std::string::npos;)
            said = said.substr(0, at) + "X" + said.substr(at + enc.size());
        verified.push_back(said);
    }
    EXPECT_TRUE(contains(verified[0], "other.txt.lkf")) << verified[0];
    EXPECT_EQ(verified[1], verified[0]);

    // rekey on workers too, over the same containers (the one under another password gone).
    std::vector<std::string> rekeyed;
    for (const char* jobs : {"1", "4"}) {
        const std::string enc = std::string("enc") + jobs;
        // rekey gets one old password, and this container does not open with it; with it gone,
        // exit code 0 can be expected.
        fs::remove(root_ / enc / "other.txt.lkf");
        // Standard input holds two lines, the present password and then the new one.
        Outcome r = lkf({"rekey", "-j", jobs, "--password-stdin", enc}, "abcd\nwxyz1234\n");
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        rekeyed.push_back(r.err);
    }
    EXPECT_TRUE(contains(rekeyed[0], "12 containers re-encrypted, 0 already")) << rekeyed[0];
    EXPECT_EQ(rekeyed[1], rekeyed[0]);
    // Without this the entry of the removed other.txt.lkf would remain from the first pass and the
    // count below would be 13.
    byRun.clear();
    for (const auto& [path, content] : tree()) {
        const auto slash = path.find('/');
        if (slash != std::string::npos) byRun[path.substr(0, slash)][path.substr(slash + 1)] = content;
    }
    EXPECT_EQ(byRun["enc1"].size(), 12u);
    EXPECT_TRUE(byRun["enc4"] == byRun["enc1"]);
}

// Each container's re-encrypted copy replaces it only while the file there is still the one
// rekey read, told by its volume and file index, size and last write: unchanged, they must
// compare equal, or rekey would leave every container as it was.
TEST_F(LkfExe, RekeyPutsEveryContainerOfAFolderUnderTheNewPassword) {
    for (const char* name : {"a.txt", "three-pieces.bin"})
        write(std::string("sec/") + name + ".lkf", vector(std::string(name) + ".lkf"));
    Outcome o = lkf({"rekey", "--password-stdin", "sec"}, "abcd\nwxyz1234\n");
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    EXPECT_TRUE(contains(o.err, "2 containers re-encrypted, 0 already under the new password"))
        << o.err;
    for (const char* name : {"a.txt", "three-pieces.bin"}) {
        SCOPED_TRACE(name);
        const std::string container = std::string("sec\\") + name + ".lkf";
        EXPECT_EQ(lkf({"check", "--password-stdin", container}, "wxyz1234\n").exitCode, 0u);
        // Both directions are needed: the new password must open the container, and the old one
        // must have stopped doing so.
        EXPECT_EQ(lkf({"check", "--password-stdin", container}, "abcd\n").exitCode, 1u);
    }
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(root_ / "sec"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The exact list also shows that no temporary copy or lock file stayed behind. It is sorted
    // first because a directory_iterator promises no order.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt.lkf", "three-pieces.bin.lkf"}));
}

// Paths go to the file system as they are given, drive letters and all.
class ThisMachine : public pellix::FolderHost {
  public:
    ThisMachine() { setNativePaths(true); }
    std::optional<std::string> hostPath(std::string_view path) override {
        // An empty path is answered with nothing; other paths are returned unchanged.
        if (path.empty()) return std::nullopt;
        return std::string(path);
    }
};

// Another program holds the folder (this test, as the window would): rekey waits, says who, and
// changes nothing; the lock file is hidden meanwhile, and verify does not see it. Once let go,
// rekey runs and leaves no lock file behind.
TEST_F(LkfExe, RekeyRefusesAFolderAnotherProgramHolds) {
    write("sec/a.txt.lkf", vector("a.txt.lkf"));
    pellix::installHost(std::make_unique<ThisMachine>());
    // The lock is taken in this very process, so lkf.exe meets a holder that is alive. The name
    // given here is the one its refusal must show.
    pellix::FolderLockResult held =
        pellix::lockFolder(pellix::test::hostText(root_ / "sec"), "PellixLock");
    ASSERT_TRUE(held.lock);
    const fs::path lockFile = root_ / "sec" / std::string(pellix::kFolderLockName);
    const DWORD attributes = ::GetFileAttributesW(lockFile.wstring().c_str());
    // Checked before the hidden bit, because INVALID_FILE_ATTRIBUTES has its bits all set and
    // would pass the next test for a file that is not there.
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);

    Outcome refused = lkf({"rekey", "--password-stdin", "sec"}, "abcd\nwxyz1234\n");
    EXPECT_EQ(refused.exitCode, 3u) << refused.err;
    refused.err.erase(std::remove(refused.err.begin(), refused.err.end(), '\r'), refused.err.end());
    // The whole text is compared, with this process's own id in it, since the test is the holder.
    EXPECT_EQ(refused.err, "lkf: the folder sec is in use by PellixLock (process " +
                               std::to_string(::GetCurrentProcessId()) +
                               "), which is writing into it; nothing was changed. Try again when "
                               "it has finished.\n");
    EXPECT_EQ(read("sec/a.txt.lkf"), vector("a.txt.lkf"));
    // Runs while the lock is still held and without a password: verify is expected to work where
    // rekey is refused.
    Outcome verify = lkf({"verify", "sec"});
    EXPECT_EQ(verify.exitCode, 0u) << verify.out;
    EXPECT_FALSE(contains(verify.out, ".pellixlock")) << verify.out;

    // The lock is let go while the host is still installed; the host is taken out after that.
    held.lock.reset();
    pellix::takeHost();
    EXPECT_FALSE(fs::exists(lockFile));
    // The same command as the refused one, so the lock is what made the difference.
    Outcome rekey = lkf({"rekey", "--password-stdin", "sec"}, "abcd\nwxyz1234\n");
    EXPECT_EQ(rekey.exitCode, 0u) << rekey.err;
    EXPECT_FALSE(fs::exists(lockFile));
}

TEST_F(LkfExe, TheManualSpeaksOfWindowsAndItsCommandLine) {
    Outcome o = lkf({"--help"});
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    std::string page = o.out;
    page.erase(std::remove(page.begin(), page.end(), '\r'), page.end());
    // Where a string has its leading spaces or its line end, it pins the indentation or the
    // wrapping as well as the words. The two forms of the last number are the same 32 bits:
    // 0xC000013A is 3221225786, and less 4294967296 that is -1073741510.
    for (const char* line : {
             "    lkf encrypt report.doc E:\\secure\\\n",
             "    lkf decrypt E:\\secure\\report.doc.lkf \"%USERPROFILE%\\restored\"\n",
             "    echo %PASSWORD%| lkf check --password-stdin report.doc.lkf\n",
             "    lkf verify E:\\secure\n",
             "in this system's ANSI code page.",
             "NUL, AUX, COM1 or LPT1, with any extension",
             "a folder or a device (NUL, CON,\n",
             "a folder, a pipe or a device (CON, NUL,\n",
             "(\"There is not enough space on the disk\")\n",
             "    -1073741510 (0xC000013A)\n",
         })
        EXPECT_TRUE(contains(page, line)) << line;
    // What Windows has not, and the shell it has not.
    for (const char* absent : {"printf", "/media/", "~/", "FIFO", "socket", "symbolic link",
                               "terminal", "locale", "$PASSWORD"})
        EXPECT_FALSE(contains(page, absent)) << absent;
    // Windows has no mount, and the page names none.
    EXPECT_FALSE(contains(page, "mount")) << page;
    // Every paragraph is in place and wrapped as the rest of the page.
    std::size_t start = 0;
    for (std::size_t end; (end = page.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = page.substr(start, end - start);
        // The line is cut out without its line feed, and the carriage returns went earlier, so 95
        // counts visible text and spaces.
        EXPECT_LE(line.size(), 95u) << line;
        EXPECT_FALSE(!line.empty() && line.front() == '{') << line;
    }
}

// lkf.exe COMMAND --help: the command's part of the Windows page.
TEST_F(LkfExe, EachCommandsHelpIsItsPartOfTheWindowsPage) {
    auto help = [&](const std::string& command) {
        Outcome o = lkf({command, "--help"});
        EXPECT_EQ(o.exitCode, 0u) << o.err;
        o.out.erase(std::remove(o.out.begin(), o.out.end(), '\r'), o.out.end());
        return o.out;
    };
    const std::string decrypt = help("decrypt");
    // rfind with position 0 can match at the very start and nowhere else, so this checks how the
    // text begins.
    EXPECT_EQ(decrypt.rfind("SYNOPSIS\n    lkf decrypt [--force] [--allow-short]", 0), 0u) << decrypt;
    for (const char* part : {"NUL, AUX, COM1 or LPT1, with any extension", "\n    --force, -f\n",
                             "a folder or a device (NUL, CON,", "\n    --allow-short\n",
                             "(the line end, CR LF or LF,", "\nEXIT STATUS\n    0 when every container"})
        EXPECT_TRUE(contains(decrypt, part)) << part;
    // The trailing space in the first string looks for encrypt as a command in use, so the bare
    // word elsewhere would not fail.
    for (const char* absent : {"lkf encrypt ", "Encrypts the file", "symbolic link", "terminal"})
        EXPECT_FALSE(contains(decrypt, absent)) << absent;
    const std::string check = help("check");
    EXPECT_TRUE(contains(check, "\nEXIT STATUS\n    0 when the password matches")) << check;
    // decrypt's help lists this option, so its absence here shows that the options are cut to the
    // command.
    EXPECT_FALSE(contains(check, "--force")) << check;
}

TEST_F(LkfExe, JoinsAFolderAndAFileNameWithOneSeparatorInWhatItSaysAndWrites) {
    write("a.txt", vector("a.txt"));
    write("a.txt.lkf", vector("a.txt.lkf"));
    fs::create_directories(root_ / "out");
    const std::string absolute = (root_ / "out").string();
    const std::string drive = absolute.substr(0, 2);
    struct Case {
        std::string typed;
        std::string joined;  // the folder as messages show it, with its separator
        fs::path folder;     // where the files go
    };
    const fs::path out = root_ / "out";
    std::vector<Case> cases = {
        {"out", "out\\", out},
        {"out\\", "out\\", out},
        {"out\\\\", "out\\", out},
        {"out/", "out/", out},
        {"out//", "out/", out},
        {"out\\/", "out\\", out},
        {absolute + "\\\\", absolute + "\\", out},
        {drive + "out", drive + "out\\", out},  // out in the current folder of the drive
    };
    // A drive's root, where the prefix's C: is a folder of its own the test may write to.
    char windows[MAX_PATH] = {};
    ::GetWindowsDirectoryA(windows, MAX_PATH);
    // The first three characters of the Windows folder's path are its drive's root: C:\Windows
    // gives C:\.
    const std::string root = std::string(windows).substr(0, 3);
    const std::string probe = root + "lkf-probe";
    std::FILE* made = nullptr;
    // The loop below writes a.txt and a.txt.lkf into the folder and then deletes them, so a root
    // that already holds either is left alone. The probe file is opened only when both are absent
    // and shows whether the root can be written to.
    if (!fs::exists(root + "a.txt") && !fs::exists(root + "a.txt.lkf") &&
        (made = std::fopen(probe.c_str(), "wb"))) {
        std::fclose(made);
        fs::remove(probe);
        // The root already ends in its separator, so the joined form is the root itself and a
        // second separator would be wrong.
        cases.push_back({root, root, root});
        cases.push_back({root + "\\", root, root});
        cases.push_back({root.substr(0, 2) + "/", root.substr(0, 2) + "/", root});
    } else {
        std::printf("%s is not writable here or holds a.txt: its root is not tried\n", root.c_str());
    }
    // The console's text mode ends lines with CR LF.
    auto unix = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Outcome enc = lkf({"encrypt", "--password-stdin", "a.txt", c.typed}, "abcd\n");
        EXPECT_EQ(enc.exitCode, 0u) << enc.err;
        EXPECT_EQ(unix(enc.err), "lkf: wrote " + c.joined + "a.txt.lkf\n");
        Outcome dec = lkf({"decrypt", "--password-stdin", "a.txt.lkf", c.typed}, "abcd\n");
        EXPECT_EQ(dec.exitCode, 0u) << dec.err;
        EXPECT_EQ(unix(dec.err), "lkf: wrote " + c.joined + "a.txt\n");
        Outcome listed = lkf({"verify", c.typed});
        EXPECT_TRUE(contains(unix(listed.out), c.joined + "a.txt.lkf: good\n")) << listed.out;
        // Read through c.folder, not through the typed form, so a file put in the wrong place is
        // not found by the same misreading.
        EXPECT_TRUE(readHostFile(c.folder / "a.txt.lkf") == vector("a.txt.lkf"));
        EXPECT_TRUE(readHostFile(c.folder / "a.txt") == vector("a.txt"));
        // Removed because the spellings share their target folders, and the next run writes the
        // same names without --force.
        fs::remove(c.folder / "a.txt.lkf");
        fs::remove(c.folder / "a.txt");
    }
    // A folder typed with a separator that is not there is no file name.
    Outcome none = lkf({"decrypt", "--password-stdin", "a.txt.lkf", "gone\\"}, "abcd\n");
    EXPECT_EQ(none.exitCode, 1u);
    EXPECT_EQ(unix(none.err), "lkf: gone\\ is not a folder\n");
}

}  // namespace
