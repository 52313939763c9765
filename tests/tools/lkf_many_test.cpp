// SPDX-License-Identifier: GPL-3.0-or-later
// lkf on many files at once and on whole secure folders: runs of several files with one that
// fails, verify on a folder with every kind of trouble, rekey and its crash safety.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <random>
#include <tuple>

#include "tests/tools/lkf_fixture.h"

namespace {

using namespace lkf::test;

class LkfMany : public LkfTool {
  protected:
    // plain is written at rel's name inside a scratch folder, and encrypted to destination.
    void container(const std::string& destination, const std::string& name,
                   const std::string& content, const std::string& password) {
        write("plain-src/" + name, content);
        Outcome o = lkf({"encrypt", "--force", "--password-stdin", "plain-src/" + name, destination},
                        password + "\n");
        ASSERT_EQ(o.exitCode, 0) << o.err;
        fs::remove_all(root_ / "plain-src");
    }
    std::string lines(const std::string& text, const std::string& prefix) {
        std::string out;
        std::stringstream ss(text);
        for (std::string line; std::getline(ss, line);)
            if (line.rfind(prefix, 0) == 0) out += line + "\n";
        return out;
    }
};

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

TEST_F(LkfMany, ARunOfManyFilesReportsAndSkipsTheOneThatFailsAndDoesTheOthers) {
    fs::create_directories(root_ / "sec");
    container("sec/a.txt.lkf", "a.txt", "alpha", "abcd");
    container("sec/b.txt.lkf", "b.txt", "bravo", "wxyz");  // another password
    container("sec/c.txt.lkf", "c.txt", "charlie", "abcd");
    write("sec/d.lkf", vector("three-pieces.bin.lkf").substr(0, 500));  // cut short
    write("sec/note.txt", "a plain file is no input");
    fs::create_directories(root_ / "sec" / "sub");
    write("sec/sub/e.txt.lkf", vector("a.txt.lkf"));  // not looked into
    fs::create_directories(root_ / "out");

    Outcome folder = lkf({"decrypt", "--password-stdin", "sec", "out"}, "abcd\n");
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_TRUE(contains(folder.err, "The password of file sec/b.txt.lkf" + kMismatch))
        << folder.err;
    EXPECT_TRUE(contains(folder.err, "sec/d.lkf is damaged")) << folder.err;
    EXPECT_TRUE(contains(folder.err, "lkf: 2 decrypted, 2 failed\n")) << folder.err;
    auto out = tree();
    std::erase_if(out, [](const auto& e) { return e.first.rfind("out/", 0) != 0; });
    EXPECT_EQ(out, (std::map<std::string, std::string>{{"out/a.txt", "alpha"},
                                                       {"out/c.txt", "charlie"}}));

    // Named one by one, a missing one in the middle; the rest is done and nothing replaced.
    Outcome named = lkf({"decrypt", "--password-stdin", "sec/a.txt.lkf", "missing.lkf",
                         "sec/c.txt.lkf", "out"},
                        "abcd\n");
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_TRUE(contains(named.err, "cannot read missing.lkf")) << named.err;
    EXPECT_TRUE(contains(named.err, "0 decrypted, 3 failed")) << named.err;
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    named = lkf({"decrypt", "--password-stdin", "sec/a.txt.lkf", "missing.lkf", "sec/c.txt.lkf",
                 "out"},
                "abcd\n");
    EXPECT_TRUE(contains(named.err, "2 decrypted, 1 failed")) << named.err;
    EXPECT_EQ(read("out/c.txt"), "charlie");

    // encrypt the same way: the FIFO in the middle fails, the others are written.
    write("p/one.txt", "1");
    ASSERT_EQ(::mkfifo((root_ / "p" / "fifo").c_str(), 0600), 0);
    write("p/two.txt", "2");
    fs::create_directories(root_ / "enc");
    Outcome enc =
        lkf({"encrypt", "--password-stdin", "p/one.txt", "p/fifo", "p/two.txt", "enc"}, "abcd\n");
    EXPECT_EQ(enc.exitCode, 1);
    EXPECT_TRUE(contains(enc.err, "p/fifo is a FIFO")) << enc.err;
    EXPECT_TRUE(contains(enc.err, "lkf: 2 encrypted, 1 failed\n")) << enc.err;
    std::vector<std::string> written;
    for (auto& e : fs::directory_iterator(root_ / "enc")) written.push_back(e.path().filename());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"one.txt.lkf", "two.txt.lkf"}));
}

// A mistyped password on a folder is said once, before anything is written, when it opens none
// of the run's first containers; a password that opens one goes on, and the containers under
// another password fail one by one as before.
TEST_F(LkfMany, APasswordThatOpensNoneOfTheFirstContainersStopsTheRunWithOneMessage) {
    fs::create_directories(root_ / "sec");
    fs::create_directories(root_ / "out");
    for (const char* name : {"a", "b", "c", "d", "e"})
        container(std::string("sec/") + name + ".lkf", std::string(name) + ".txt", name, "abcd");
    const std::string once =
        "lkf: the password does not open any of sec/a.lkf, sec/b.lkf and sec/c.lkf, the first "
        "containers of the run; nothing was decrypted\n";
    Outcome typo = lkf({"decrypt", "--password-stdin", "sec", "out"}, "abce\n");
    EXPECT_EQ(typo.exitCode, 1);
    EXPECT_EQ(typo.err, once);
    EXPECT_TRUE(fs::is_empty(root_ / "out"));

    Outcome two = lkf({"decrypt", "--password-stdin", "sec/a.lkf", "sec/b.lkf", "out"}, "abce\n");
    EXPECT_EQ(two.exitCode, 1);
    EXPECT_EQ(two.err, "lkf: the password does not open either of sec/a.lkf and sec/b.lkf; "
                       "nothing was decrypted\n");

    // Opening the third it goes on; the first two are each reported as before.
    container("sec/a.lkf", "a.txt", "a", "wxyz");
    container("sec/b.lkf", "b.txt", "b", "wxyz");
    Outcome most = lkf({"decrypt", "--password-stdin", "sec", "out"}, "abcd\n");
    EXPECT_EQ(most.exitCode, 1);
    EXPECT_TRUE(contains(most.err, "The password of file sec/a.lkf" + kMismatch)) << most.err;
    EXPECT_TRUE(contains(most.err, "The password of file sec/b.lkf" + kMismatch)) << most.err;
    EXPECT_TRUE(contains(most.err, "lkf: 3 decrypted, 2 failed\n")) << most.err;
    EXPECT_EQ(read("out/e.txt"), "e");
}

// The small files decrypted before a large one wait, complete, for one sync with it; interrupted
// while the large one is written, the run wipes every pending output to its end (seen through
// hard links kept to them) and removes it: not one plain byte, not one file takes its name.
TEST_F(LkfMany, AnInterruptWipesAndRemovesEveryPendingOutputOfTheRun) {
    fs::create_directories(root_ / "sec");
    const int small = 5;
    for (int i = 0; i < small; ++i)
        container("sec/a" + std::to_string(i) + ".lkf", "a" + std::to_string(i) + ".bin",
                  randomBytes(1000 + i, i), "abcd");
    writeBigContainer("sec/z.lkf");
    fs::create_directories(root_ / "out");
    for (int sig : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const auto before = tree();
        std::vector<fs::path> kept;
        // On a busy machine a worker may not have begun its small file yet when the large one
        // reaches the mark: the run is tried again then.
        for (int attempt = 0; attempt < 3 && kept.size() != small + 1u; ++attempt) {
            for (const fs::path& k : kept) fs::remove(k);
            kept.clear();
            lkf::test::Background run({"decrypt", "--password-stdin", "sec", "out"}, "abcd\n",
                                      root_);
            if (freezeWhenPartialReaches(run, root_ / "out", 4 << 20).empty()) continue;
            for (auto& e : fs::directory_iterator(root_ / "out")) {
                // The folder's lock, which the run holds: no output.
                if (e.path().filename() == ".pellixlock.lock") continue;
                kept.push_back(root_ / ("kept-" + std::to_string(kept.size())));
                fs::create_hard_link(e.path(), kept.back());
            }
            run.signal(sig);
            run.signal(SIGCONT);
            EXPECT_EQ(run.wait(), -sig);
        }
        ASSERT_EQ(kept.size(), small + 1u) << "the small outputs were not pending with the large one";
        for (const fs::path& k : kept) {
            EXPECT_GE(fs::file_size(k), 1000u) << k;
            EXPECT_TRUE(allZero(k)) << k;
            fs::remove(k);
        }
        EXPECT_EQ(tree(), before);
    }
}

// However many files go at once, a run gives what one at a time gives: the same containers and
// plain files byte for byte, the same messages in the order of the inputs (failures in the
// middle included), the same exit status, and no temporary file left.
TEST_F(LkfMany, FilesSideBySideGiveWhatOneAtATimeGives) {
    fs::create_directories(root_ / "p");
    std::vector<std::string> sources;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "p/f" + std::to_string(100 + i) + ".bin";
        // Sizes around the engine's pieces and buffers, and an empty file.
        write(name, randomBytes(i == 0 ? 0 : static_cast<std::size_t>(i) * 7919 % 200000, i));
        sources.push_back(name);
    }
    sources.insert(sources.begin() + 5, "p/missing.bin");
    ASSERT_EQ(::mkfifo((root_ / "p" / "fifo").c_str(), 0600), 0);
    sources.insert(sources.begin() + 12, "p/fifo");
    auto runOf = [&](const std::string& jobs) {
        const std::string enc = "enc" + jobs, dec = "dec" + jobs;
        fs::create_directories(root_ / enc);
        fs::create_directories(root_ / dec);
        std::vector<std::string> args{"encrypt", "--jobs", jobs, "--password-stdin"};
        args.insert(args.end(), sources.begin(), sources.end());
        args.push_back(enc);
        Outcome e = lkf(args, "abcd\n");
        // One container under another password in the middle of the folder to decrypt.
        container(enc + "/f110.bin.lkf", "f110.bin", "other", "wxyz");
        Outcome d = lkf({"decrypt", "-j", jobs, "--password-stdin", enc, dec}, "abcd\n");
        auto neutral = [&](std::string text) {
            for (const std::string& folder : {enc, dec})
                for (std::size_t at; (at = text.find(folder + "/")) != std::string::npos;)
                    text.replace(at, folder.size(), "X");
            return text;
        };
        return std::tuple{e.exitCode, neutral(e.err), d.exitCode, neutral(d.err)};
    };
    const auto one = runOf("1");
    EXPECT_EQ(std::get<0>(one), 1);
    EXPECT_TRUE(contains(std::get<1>(one), "lkf: 24 encrypted, 2 failed\n")) << std::get<1>(one);
    EXPECT_TRUE(contains(std::get<3>(one), "lkf: 23 decrypted, 1 failed\n")) << std::get<3>(one);
    for (const char* jobs : {"2", "7", "64"}) {
        SCOPED_TRACE(jobs);
        EXPECT_EQ(runOf(jobs), one);
    }
    std::map<std::string, std::map<std::string, std::string>> byRun;
    for (const auto& [path, content] : tree()) {
        const auto slash = path.find('/');
        if (slash == std::string::npos) continue;
        byRun[path.substr(0, slash)][path.substr(slash + 1)] = content;
    }
    for (const char* jobs : {"2", "7", "64"}) {
        // Not printed: they are many files of random bytes.
        EXPECT_TRUE(byRun[std::string("enc") + jobs] == byRun["enc1"]) << jobs;
        EXPECT_TRUE(byRun[std::string("dec") + jobs] == byRun["dec1"]) << jobs;
    }
    EXPECT_EQ(byRun["dec1"].size(), 23u);
    for (const auto& [name, content] : byRun["dec1"]) EXPECT_EQ(content, read("p/" + name)) << name;
}

// The looks before a run of many files, made side by side a few hundred at a time, still tell
// what they find in the order of the inputs: sources missing, a folder or shared with another,
// destinations taken, a FIFO among them, spread over the run.
TEST_F(LkfMany, ARunOfManyFilesTellsWhatItsLooksFindInTheOrderOfItsInputs) {
    fs::create_directories(root_ / "p");
    fs::create_directories(root_ / "q");
    std::vector<std::string> sources;
    for (int i = 0; i < 700; ++i) {
        const std::string name = "p/f" + std::to_string(1000 + i);
        if (i == 300)
            fs::create_directories(root_ / name);
        else if (i % 97 != 13)  // some are missing
            write(name, std::to_string(i));
        sources.push_back(name);
    }
    write("q/f1444", "shared");
    sources.insert(sources.begin() + 450, "q/f1444");
    auto runOf = [&](const std::string& jobs) {
        const std::string out = "out" + jobs;
        fs::create_directories(root_ / out);
        for (int i : {3, 250, 251, 520, 699})
            write(out + "/f" + std::to_string(1000 + i) + ".lkf", "x");
        EXPECT_EQ(::mkfifo((root_ / out / "f1600.lkf").c_str(), 0600), 0);
        std::vector<std::string> args{"encrypt", "--password-stdin"};
        if (!jobs.empty()) args.insert(args.end(), {"--jobs", jobs});
        args.insert(args.end(), sources.begin(), sources.end());
        args.push_back(out);
        Outcome e = lkf(args, "abcd\n");
        for (std::size_t at; (at = e.err.find(out + "/")) != std::string::npos;)
            e.err.replace(at, out.size(), "X");
        return std::pair{e.exitCode, e.err};
    };
    const auto one = runOf("1");
    EXPECT_EQ(one.first, 1);
    EXPECT_TRUE(contains(one.second, "lkf: 684 encrypted, 17 failed\n")) << one.second;
    EXPECT_TRUE(contains(one.second, "X/f1003.lkf already exists")) << one.second;
    EXPECT_TRUE(contains(one.second, "X/f1600.lkf is a FIFO")) << one.second;
    for (const char* jobs : {"4", ""}) {
        SCOPED_TRACE(jobs);
        EXPECT_EQ(runOf(jobs), one);
    }
}

TEST_F(LkfMany, InputsThatWouldWriteOneOutputAreBothRefused) {
    fs::create_directories(root_ / "one");
    fs::create_directories(root_ / "two");
    fs::create_directories(root_ / "out");
    container("one/x.lkf", "report.doc", "first", "abcd");
    container("two/y.lkf", "report.doc", "second", "abcd");
    container("two/z.lkf", "other.doc", "third", "abcd");
    Outcome dec = lkf({"decrypt", "--password-stdin", "one", "two", "out"}, "abcd\n");
    EXPECT_EQ(dec.exitCode, 1);
    EXPECT_TRUE(contains(dec.err, "one/x.lkf and two/y.lkf would both be written to "
                                  "out/report.doc; neither is decrypted"))
        << dec.err;
    EXPECT_TRUE(contains(dec.err, "1 decrypted, 2 failed")) << dec.err;
    EXPECT_FALSE(exists("out/report.doc"));
    EXPECT_EQ(read("out/other.doc"), "third");

    write("d1/same.txt", "1");
    write("d2/same.txt", "2");
    fs::create_directories(root_ / "enc");
    Outcome enc = lkf({"encrypt", "--password-stdin", "d1/same.txt", "d2/same.txt", "enc"},
                      "abcd\n");
    EXPECT_EQ(enc.exitCode, 1);
    EXPECT_TRUE(contains(enc.err, "would both be written to enc/same.txt.lkf")) << enc.err;
    EXPECT_TRUE(fs::is_empty(root_ / "enc"));
}

TEST_F(LkfMany, WithManyInputsTheLastArgumentMustBeAFolder) {
    fs::copy_file(vectors() / "a.txt.lkf", root_ / "a.lkf");
    fs::copy_file(vectors() / "a.txt", root_ / "a.txt");
    fs::create_directories(root_ / "sec");
    fs::copy_file(vectors() / "a.txt.lkf", root_ / "sec" / "a.lkf");
    const std::vector<std::vector<std::string>> cases = {
        {"decrypt", "--password-stdin", "a.lkf", "a.lkf", "nowhere"},
        {"decrypt", "--password-stdin", "sec", "plain.out"},
        {"encrypt", "--password-stdin", "a.txt", "a.txt", "x.lkf"},
        {"decrypt", "--password-stdin", "a.lkf"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[2] + " " + args.back());
        auto before = tree();
        Outcome o = lkf(args, "abcd\n");
        EXPECT_EQ(o.exitCode, 2) << o.err;
        EXPECT_TRUE(contains(o.err, "lkf --help")) << o.err;
        EXPECT_EQ(tree(), before);
    }
}

TEST_F(LkfMany, OnATerminalThePasswordIsAskedOnceAndOneProgressLineShowsTheRun) {
    fs::create_directories(root_ / "sec");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        container(std::string("sec/") + name + ".lkf", name, name, "hunter22");
    fs::create_directories(root_ / "out");
    lkf::test::TerminalSession tty({"decrypt", "sec", "out"}, root_);
    ASSERT_TRUE(tty.waitFor("Password: ")) << tty.screen();
    tty.type("hunter22\n");
    EXPECT_EQ(tty.finish(), 0) << tty.screen();
    const std::string& screen = tty.screen();
    EXPECT_EQ(screen.find("Password:"), screen.rfind("Password:")) << screen;
    EXPECT_TRUE(contains(screen, "\rlkf: decrypting file 1 of 3")) << screen;
    EXPECT_TRUE(contains(screen, "lkf: 3 decrypted")) << screen;
    EXPECT_EQ(read("out/b.txt"), "b.txt");
}

TEST_F(LkfMany, VerifySaysWhatIsWrongWithEachFileOfAFolder) {
    fs::create_directories(root_ / "sec" / "sub");
    const std::string plain = randomBytes(3000, 3);
    container("sec/good.lkf", "good.bin", plain, "abcd");
    container("sec/cut.lkf", "cut.bin", plain, "abcd");
    fs::resize_file(root_ / "sec" / "cut.lkf", fs::file_size(root_ / "sec" / "cut.lkf") - 100);
    container("sec/long.lkf", "long.bin", plain, "abcd");
    write("sec/long.lkf", read("sec/long.lkf") + "1234567");
    container("sec/foreign.lkf", "foreign.bin", plain, "wxyz");
    container("sec/same-1.lkf", "twice.txt", "one", "abcd");
    container("sec/same-2.lkf", "twice.txt", "two", "abcd");
    write("sec/header.lkf", vector("a.txt.lkf").substr(0, 9));
    write("sec/name.lkf", withStoredName(vector("a.txt.lkf"), "bad\x01name"));
    write("sec/plain.txt", "not encrypted");
    write("sec/.lkf-0123456789ab.part", "left over");
    write("sec/sub/ignored.txt", "not looked into");

    Outcome one = lkf({"verify", "--password-stdin", "sec"}, "abcd\n");
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(one.out,
              "sec/.lkf-0123456789ab.part: a temporary file left by an interrupted lkf run\n"
              "sec/cut.lkf: content shorter than its header says, by 100 bytes\n"
              "sec/foreign.lkf: the password given does not open it\n"
              "sec/good.lkf: good\n"
              "sec/header.lkf: header cut short (9 of 16 bytes)\n"
              "sec/long.lkf: content longer than its header says, by 7 bytes\n"
              "sec/name.lkf: stored name \"bad\\x01name\" unusable (it holds control characters)\n"
              "sec/plain.txt: not encrypted: a plain file among the containers\n"
              "sec/same-1.lkf: its stored name \"twice.txt\" is also that of sec/same-2.lkf\n"
              "sec/same-2.lkf: its stored name \"twice.txt\" is also that of sec/same-1.lkf\n"
              "10 files checked, 9 with problems\n");

    // Two passwords: each container names its own, and the odd one out is told.
    Outcome two = lkf({"verify", "--password-stdin", "sec/good.lkf", "sec/foreign.lkf",
                       "sec/cut.lkf"},
                      "abcd\nwxyz\n");
    EXPECT_EQ(two.out,
              "sec/good.lkf: good, under password 1\n"
              "sec/foreign.lkf: under password 2, not password 1 as the others\n"
              "sec/cut.lkf: content shorter than its header says, by 100 bytes\n"
              "3 files checked, 2 with problems\n");

    // Without a password only the length of the password check is not known.
    Outcome none = lkf({"verify", "sec/foreign.lkf", "sec/cut.lkf", "sec/plain.txt"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out,
              "sec/foreign.lkf: good\n"
              "sec/cut.lkf: content shorter than its header says, by at least 96 bytes\n"
              "sec/plain.txt: not a container\n"
              "3 files checked, 2 with problems (the password was not checked)\n");

    // A folder that is all right.
    fs::create_directories(root_ / "fine");
    container("fine/a.lkf", "a.bin", plain, "abcd");
    container("fine/b.lkf", "b.bin", "", "abcd");
    Outcome fine = lkf({"verify", "--password-stdin", "fine"}, "abcd\n");
    EXPECT_EQ(fine.exitCode, 0) << fine.out << fine.err;
    EXPECT_EQ(lines(fine.out, "2 files"), "2 files checked, all good\n");
}

// verify checks the containers side by side and says the same as one at a time, in the order
// of the listing.
TEST_F(LkfMany, VerifySideBySideSaysWhatOneAtATimeSays) {
    fs::create_directories(root_ / "sec");
    const std::string plain = randomBytes(300000, 5);  // more than one buffer of the engine
    for (int i = 0; i < 9; ++i)
        container("sec/f" + std::to_string(i) + ".lkf", "f" + std::to_string(i) + ".bin",
                  plain.substr(0, 1000 * static_cast<std::size_t>(i)), "abcd");
    container("sec/cut.lkf", "cut.bin", plain, "abcd");
    fs::resize_file(root_ / "sec" / "cut.lkf", fs::file_size(root_ / "sec" / "cut.lkf") - 1234);
    container("sec/other.lkf", "other.bin", plain, "wxyz");
    write("sec/damaged.lkf", vector("a.txt.lkf").substr(0, 9));
    write("sec/empty.lkf", vector("a.txt.lkf").substr(0, 16 + 5));

    for (const std::string& input : {std::string("abcd\n"), std::string("abcd\nwxyz\n")}) {
        SCOPED_TRACE(input);
        Outcome one = lkf({"verify", "--jobs", "1", "--password-stdin", "sec"}, input);
        EXPECT_EQ(one.exitCode, 1);
        EXPECT_TRUE(contains(one.out, "sec/cut.lkf: content shorter than its header says, by "
                                      "1234 bytes\n"))
            << one.out;
        EXPECT_TRUE(contains(one.out, "sec/damaged.lkf: header cut short (9 of 16 bytes)\n"))
            << one.out;
        EXPECT_TRUE(contains(one.out, "sec/f8.lkf: good")) << one.out;
        for (const char* jobs : {"7", "64"}) {
            SCOPED_TRACE(jobs);
            Outcome many = lkf({"verify", "-j", jobs, "--password-stdin", "sec"}, input);
            EXPECT_EQ(many.exitCode, one.exitCode);
            EXPECT_EQ(many.out, one.out);
            EXPECT_EQ(many.err, one.err);
        }
    }
}

class LkfRekey : public LkfMany {
  protected:
    // Three containers of the secure folder: one empty, one small, one through the engine's
    // ring of buffers; a plain file beside them that rekey leaves alone.
    void SetUp() override {
        LkfMany::SetUp();
        plains_ = {{"empty.txt", ""}, {"small.txt", "small"}, {"large.bin", randomBytes(600000, 9)}};
        for (const auto& [name, content] : plains_)
            for (const std::string& pw : {std::string("abcd"), std::string("wxyz1234")}) {
                container("made.lkf", name, content, pw);
                expected_[name][pw] = read("made.lkf");
                fs::remove(root_ / "made.lkf");
            }
        fill();
    }
    void fill() {
        fs::remove_all(root_ / "sec");
        fs::create_directories(root_ / "sec");
        for (const auto& [name, content] : plains_) write("sec/" + name + ".lkf", expected_[name]["abcd"]);
        write("sec/readme.txt", "plain");
    }
    // Which password each container is under, "?" when under none or not whole.
    std::string state(const std::string& name) {
        const std::string bytes = read("sec/" + name + ".lkf");
        for (const auto& [pw, made] : expected_[name])
            if (bytes == made) return pw;
        return "?";
    }
    std::vector<std::pair<std::string, std::string>> plains_;
    std::map<std::string, std::map<std::string, std::string>> expected_;
};

TEST_F(LkfRekey, EveryContainerGoesUnderTheNewPasswordAndARunAgainFindsNothingLeft) {
    Outcome o = lkf({"rekey", "--password-stdin", "sec"}, "abcd\nwxyz1234\n");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(contains(o.err, "3 containers re-encrypted, 0 already under the new password"))
        << o.err;
    for (const auto& [name, content] : plains_) EXPECT_EQ(state(name), "wxyz1234") << name;
    EXPECT_EQ(read("sec/readme.txt"), "plain");
    Outcome again = lkf({"rekey", "--password-stdin", "sec"}, "abcd\nwxyz1234\n");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(contains(again.err, "0 containers re-encrypted, 3 already under the new password"))
        << again.err;
}

TEST_F(LkfRekey, NothingChangesUnlessEveryContainerOpensUnderOneOfTheTwoPasswords) {
    container("sec/other.txt.lkf", "other.txt", "x", "zzzz");
    write("sec/cut.lkf", expected_["small.txt"]["abcd"].substr(0, 20));
    auto before = tree();
    Outcome o = lkf({"rekey", "--password-stdin", "sec"}, "abcd\nwxyz1234\n");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(contains(o.err, "nothing was changed: 2 containers open under neither password:\n"
                                "    sec/cut.lkf (damaged)\n    sec/other.txt.lkf\n"))
        << o.err;
    EXPECT_EQ(tree(), before);

    // The new password follows PellixLock's rules, in the code page.
    struct Case {
        std::string input;
        std::string said;
    };
    const std::vector<Case> refused = {
        {"abcd\nabc\n", "the new password has 3 bytes in cp1252; PellixLock takes passwords of 4 "
                        "to 16"},
        {"abcd\n0123456789abcdefg\n", "has 17 bytes in cp1252"},
        {"abcd\n\xE3\x81\xB2\xE3\x81\xBF\xE3\x81\xA4\n", "cannot be stored in cp1252"},
        {"abcd\n", "no new password on standard input"},
    };
    fs::remove(root_ / "sec" / "other.txt.lkf");
    fs::remove(root_ / "sec" / "cut.lkf");
    before = tree();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.said);
        Outcome r = lkf({"rekey", "--password-stdin", "sec"}, c.input);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
        EXPECT_EQ(tree(), before);
    }
}

TEST_F(LkfRekey, OnATerminalItAsksForTheOldPasswordAndTwiceForTheNewOne) {
    lkf::test::TerminalSession tty({"rekey", "sec"}, root_);
    ASSERT_TRUE(tty.waitFor("Old password: ")) << tty.screen();
    tty.type("abcd\n");
    ASSERT_TRUE(tty.waitFor("New password: ")) << tty.screen();
    tty.type("wxyz1234\n");
    ASSERT_TRUE(tty.waitFor("Repeat new password: ")) << tty.screen();
    tty.type("wxyz1234\n");
    EXPECT_EQ(tty.finish(), 0) << tty.screen();
    for (const auto& [name, content] : plains_) EXPECT_EQ(state(name), "wxyz1234") << name;
}

// Ended before each of its changes to the file system in turn: every container is whole and
// under one of the two passwords at that point, and a second run finishes the work.
TEST_F(LkfRekey, KilledBeforeAnyChangeItLeavesWholeContainersAndARerunFinishes) {
    const std::vector<std::string> args = {"rekey", "--password-stdin", "sec"};
    const std::string passwords = "abcd\nwxyz1234\n";
    int change = 1;
    for (;; ++change) {
        SCOPED_TRACE("ended before change " + std::to_string(change));
        fill();
        EndedRun run = runLkfEndingAtChange(args, passwords, root_, change);
        if (!run.ended) {
            ASSERT_EQ(run.exitCode, 0) << "a run that is not ended completes";
            break;
        }
        for (const auto& [name, content] : plains_) EXPECT_NE(state(name), "?") << name;
        Outcome rerun = lkf(args, passwords);
        EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
        for (const auto& [name, content] : plains_) EXPECT_EQ(state(name), "wxyz1234") << name;
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(root_ / "sec")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"empty.txt.lkf", "large.bin.lkf", "readme.txt",
                                                   "small.txt.lkf"}));
        ASSERT_LT(change, 100);
    }
    // A temporary file and a rename for each container, at the least.
    EXPECT_GE(change, 7);
}


// However many containers go at once, rekey gives what one at a time gives: the same bytes,
// the same messages, the same exit status, and nothing of its own left in the folder.
TEST_F(LkfRekey, ContainersSideBySideGiveWhatOneAtATimeGive) {
    auto runOf = [&](const std::string& jobs) {
        fill();
        for (int i = 0; i < 6; ++i)
            container("sec/m" + std::to_string(i) + ".bin.lkf", "m" + std::to_string(i) + ".bin",
                      randomBytes(static_cast<std::size_t>(i) * 37111 + 999, 20 + i), "abcd");
        // Already under the new one, and a temporary file of an interrupted run.
        container("sec/new.txt.lkf", "new.txt", "new", "wxyz1234");
        write("sec/.lkf-0123456789ab.part", "left");
        Outcome o = lkf({"rekey", "--jobs", jobs, "--password-stdin", "sec"}, "abcd\nwxyz1234\n");
        std::map<std::string, std::string> folder;
        for (auto& e : fs::directory_iterator(root_ / "sec"))
            folder[e.path().filename()] = readHostFile(e.path());
        return std::tuple{o.exitCode, o.err, folder};
    };
    const auto one = runOf("1");
    EXPECT_EQ(std::get<0>(one), 0);
    EXPECT_TRUE(contains(std::get<1>(one),
                         "lkf: 9 containers re-encrypted, 1 already under the new password\n"))
        << std::get<1>(one);
    EXPECT_EQ(std::get<2>(one).size(), 11u);
    for (const auto& [name, content] : plains_) EXPECT_EQ(state(name), "wxyz1234") << name;
    // More workers than containers too.
    for (const char* jobs : {"2", "7", "64"}) {
        SCOPED_TRACE(jobs);
        const auto many = runOf(jobs);
        EXPECT_EQ(std::get<0>(many), std::get<0>(one));
        EXPECT_EQ(std::get<1>(many), std::get<1>(one));
        // Not printed: random bytes.
        EXPECT_TRUE(std::get<2>(many) == std::get<2>(one));
    }
}

// Interrupted while its workers are on their containers: each container is whole and under one
// of the two passwords, no staged copy is left, and a second run finishes.
TEST_F(LkfRekey, AnInterruptUnderWorkersLeavesEachContainerUnderOneOfTheTwo) {
    const std::string big = randomBytes(3 << 20, 77);
    std::map<std::string, std::string> under;  // password: the container
    for (const std::string& pw : {std::string("abcd"), std::string("wxyz1234")}) {
        container("made.lkf", "big.bin", big, pw);
        under[pw] = read("made.lkf");
    }
    fs::remove(root_ / "made.lkf");
    const std::vector<std::string> args = {"rekey", "-j", "3", "--password-stdin", "sec"};
    bool caught = false;
    for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
        fs::remove_all(root_ / "sec");
        fs::create_directories(root_ / "sec");
        for (int i = 0; i < 6; ++i) write("sec/b" + std::to_string(i) + ".lkf", under["abcd"]);
        lkf::test::Background run(args, "abcd\nwxyz1234\n", root_);
        if (partialOutput(root_ / "sec", run, 1 << 20).empty()) continue;
        caught = true;
        run.signal(SIGINT);
        EXPECT_EQ(run.wait(), -SIGINT);
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(root_ / "sec")) {
            names.push_back(e.path().filename());
            const std::string bytes = readHostFile(e.path());
            EXPECT_TRUE(bytes == under["abcd"] || bytes == under["wxyz1234"]) << e.path();
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"b0.lkf", "b1.lkf", "b2.lkf", "b3.lkf",
                                                   "b4.lkf", "b5.lkf"}));
    }
    ASSERT_TRUE(caught) << "the run ended before a staged copy was seen";
    Outcome rerun = lkf(args, "abcd\nwxyz1234\n");
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(read("sec/b" + std::to_string(i) + ".lkf") == under["wxyz1234"]) << i;
}

// Another program puts a new version of a container in place while rekey runs (an encrypt
// --force): that version stays as it was made, rekey says so and fails, the others are rekeyed.
// The new version is under the old password, so re-encrypting it would succeed: only the check
// of what rekey read keeps it.
TEST_F(LkfRekey, AContainerReplacedWhileItRunsIsLeftAsTheOtherProgramMadeIt) {
    container("made.lkf", "large.bin", "the new version", "abcd");
    const std::string newVersion = read("made.lkf");
    fs::remove(root_ / "made.lkf");
    const std::vector<std::string> args = {"rekey", "--password-stdin", "sec"};
    const std::string passwords = "abcd\nwxyz1234\n";

    // The changes of a run left alone; the containers are done in byte order of their names.
    fill();
    std::vector<long> calls;
    Outcome plainRun = runLkfActingAtChanges(args, passwords, root_,
                                             [&](int, long call) { calls.push_back(call); });
    ASSERT_EQ(plainRun.exitCode, 0) << plainRun.err;
    std::vector<int> renames;  // the change of each container's rename
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (isRename(calls[i])) renames.push_back(static_cast<int>(i) + 1);
    ASSERT_EQ(renames.size(), 3u);

    struct Case {
        const char* what;
        std::string victim;  // the container changed
        int at;              // before which change of the run
        bool inPlace;        // rewritten in its own file, not a new file renamed over it
    };
    const std::vector<Case> cases = {
        {"replaced just before its own rename", "large.bin", renames[1] - 1, false},
        {"rewritten in place just before its own rename", "large.bin", renames[1] - 1, true},
        {"replaced before its turn", "small.txt", renames[0], false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill();
        const fs::path victim = root_ / "sec" / (c.victim + ".lkf");
        Outcome o = runLkfActingAtChanges(args, passwords, root_, [&](int change, long) {
            if (change != c.at) return;
            if (c.inPlace) {
                std::ofstream(victim, std::ios::binary | std::ios::trunc) << newVersion;
            } else {
                writeHostFile(root_ / "new.lkf", newVersion);
                fs::rename(root_ / "new.lkf", victim);
            }
        });
        EXPECT_EQ(o.exitCode, 1) << o.err;
        EXPECT_TRUE(contains(o.err, "lkf: sec/" + c.victim +
                                        ".lkf changed while rekey ran; it was left as it is\n"))
            << o.err;
        EXPECT_TRUE(contains(o.err, "2 containers re-encrypted, 0 already under the new password, "
                                    "1 failed"))
            << o.err;
        EXPECT_TRUE(readHostFile(victim) == newVersion) << "the new version is not there as made";
        for (const auto& [name, content] : plains_)
            if (name != c.victim) {
                EXPECT_EQ(state(name), "wxyz1234") << name;
            }
        // Nothing of rekey's own is left beside them.
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(root_ / "sec")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"empty.txt.lkf", "large.bin.lkf", "readme.txt",
                                                   "small.txt.lkf"}));
    }
}

// Killed at any of its changes to the folder, a run of many files leaves there only whole
// containers, of which the files it had not named yet leave nothing: not even a temporary file.
TEST_F(LkfMany, AKilledRunOfManyFilesLeavesOnlyWholeContainers) {
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
    std::vector<std::string> args = {"encrypt", "--password-stdin"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        write("new/" + names[i], randomBytes(3000 + 700 * i, static_cast<unsigned>(i)));
        args.push_back("new/" + names[i]);
    }
    args.push_back("out");
    fs::create_directories(root_ / "out");
    ASSERT_EQ(lkf(args, "abcd\n").exitCode, 0);
    std::map<std::string, std::string> whole;
    for (const std::string& n : names) whole[n + ".lkf"] = read("out/" + n + ".lkf");
    bool ranToItsEnd = false;
    for (int change = 1; change < 100 && !ranToItsEnd; ++change) {
        SCOPED_TRACE(change);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        const EndedRun run = runLkfEndingAtChange(args, "abcd\n", root_, change);
        ranToItsEnd = !run.ended;
        std::size_t found = 0;
        for (auto& e : fs::directory_iterator(root_ / "out")) {
            const std::string name = e.path().filename();
            // The lock of a killed run stays, naming a process that is gone.
            if (name == ".pellixlock.lock") continue;
            ++found;
            EXPECT_TRUE(whole.contains(name) && readHostFile(e.path()) == whole[name]) << name;
            // Made without a name, for its owner only as a named one is.
            EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write)
                << name;
        }
        if (ranToItsEnd) {
            EXPECT_EQ(found, names.size());
        }
    }
    EXPECT_TRUE(ranToItsEnd);
}

// ---- One writer at a time in a folder

// The process number the folder's lock file names, "" when it names none.
std::string lockHolderProcess(const fs::path& lockFile) {
    std::error_code ec;
    if (!fs::exists(lockFile, ec)) return "";
    const std::string text = readHostFile(lockFile);
    const std::size_t at = text.find("\nprocess ");
    if (at == std::string::npos) return "";
    const std::size_t from = at + 9;
    return text.substr(from, text.find('\n', from) - from);
}

std::string inUse(const std::string& folder, const std::string& holder) {
    return "lkf: the folder " + folder + " is in use by " + holder +
           ", which is writing into it; nothing was changed. Try again when it has finished.\n";
}

// Two rekeys with different new passwords: the second, started while the first is half way,
// waits, says who holds the folder and changes nothing; the folder ends under one password.
TEST_F(LkfRekey, ASecondRekeyWhileOneRunsSaysWhoHoldsTheFolderAndChangesNothing) {
    Outcome second;
    std::string holder;
    bool acted = false;
    Outcome first = runLkfActingAtChanges(
        {"rekey", "--password-stdin", "sec"}, "abcd\nwxyz1234\n", root_, [&](int, long call) {
            if (!isRename(call) || acted) return;
            acted = true;
            holder = lockHolderProcess(root_ / "sec" / ".pellixlock.lock");
            second = lkf({"rekey", "--password-stdin", "sec"}, "abcd\nother999\n");
        });
    ASSERT_TRUE(acted);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(contains(first.err, "3 containers re-encrypted, 0 already under the new password"))
        << first.err;
    ASSERT_FALSE(holder.empty());
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_EQ(second.err, inUse("sec", "lkf (process " + holder + ")"));
    for (const auto& [name, content] : plains_) EXPECT_EQ(state(name), "wxyz1234") << name;
    EXPECT_EQ(read("sec/readme.txt"), "plain");
    EXPECT_FALSE(exists("sec/.pellixlock.lock"));
}

// A rekey beside an encrypt into the same folder: the encrypt's outputs, complete and waiting
// under their temporary names for their rename, are neither removed nor taken for containers.
// (A replacing run stages its outputs under names; others make theirs nameless where they can.)
TEST_F(LkfRekey, ARekeyBesideARunningEncryptLeavesItsOutputsAlone) {
    for (const char* name : {"a.txt", "b.txt"}) write(std::string("new/") + name, name);
    Outcome rekey;
    std::vector<fs::path> pending;
    bool survived = false;
    Outcome encrypt = runLkfActingAtChanges(
        {"encrypt", "--force", "--password-stdin", "new/a.txt", "new/b.txt", "sec"}, "abcd\n", root_,
        [&](int, long call) {
            if (!isRename(call) || !pending.empty()) return;
            for (auto& e : fs::directory_iterator(root_ / "sec"))
                if (e.path().filename().string().rfind(".lkf-", 0) == 0) pending.push_back(e.path());
            rekey = lkf({"rekey", "--password-stdin", "sec"}, "abcd\nwxyz1234\n");
            survived = !pending.empty();
            for (const fs::path& p : pending) survived = survived && fs::exists(p);
        });
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_TRUE(survived);
    EXPECT_EQ(rekey.exitCode, 3) << rekey.err;
    EXPECT_TRUE(contains(rekey.err, "lkf: the folder sec is in use by lkf (process ")) << rekey.err;
    EXPECT_EQ(encrypt.exitCode, 0) << encrypt.err;
    for (const char* name : {"a.txt", "b.txt"}) {
        Outcome check = lkf({"check", "--password-stdin", std::string("sec/") + name + ".lkf"},
                            "abcd\n");
        EXPECT_EQ(check.exitCode, 0) << name << check.err;
    }
    for (const auto& [name, content] : plains_) EXPECT_EQ(state(name), "abcd") << name;
    for (auto& e : fs::directory_iterator(root_ / "sec"))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// While another program holds the folder, every command that writes there refuses and changes
// nothing; those that only read go on as ever and see no lock file.
TEST_F(LkfRekey, WhileAnotherProgramHoldsTheFolderWritersRefuseAndReadersGoOn) {
    fs::create_directories(root_ / "out");
    write("new/a.txt", "a");
    struct Held {
        int fd = -1;
        explicit Held(const fs::path& lockFile) {
            fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) {
                const std::string text = "PellixLock folder lock\nprogram PellixLock\nprocess 4242\n";
                ssize_t n = ::write(fd, text.data(), text.size());
                (void)n;
            }
        }
        ~Held() { ::close(fd); }
    };
    Held secure(root_ / "sec" / ".pellixlock.lock"), out(root_ / "out" / ".pellixlock.lock");
    const auto before = tree();
    struct Writer {
        std::vector<std::string> args;
        const char* folder;
    };
    const Writer writers[] = {
        {{"encrypt", "--password-stdin", "new/a.txt", "sec"}, "sec"},
        {{"encrypt", "--password-stdin", "new/a.txt", "sec/a.lkf"}, "sec/"},
        {{"decrypt", "--password-stdin", "sec/small.txt.lkf", "out"}, "out"},
        {{"decrypt", "--password-stdin", "sec", "out"}, "out"},
        {{"rekey", "--password-stdin", "sec"}, "sec"},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.args[0] + " into " + w.folder);
        Outcome o = lkf(w.args, "abcd\nwxyz1234\n");
        EXPECT_EQ(o.exitCode, 3);
        EXPECT_EQ(o.err, inUse(w.folder, "PellixLock (process 4242)"));
        EXPECT_EQ(tree(), before);
    }
    Outcome verify = lkf({"verify", "--password-stdin", "sec"}, "abcd\n");
    EXPECT_EQ(verify.exitCode, 1) << verify.err;  // readme.txt is plain
    EXPECT_FALSE(contains(verify.out, ".pellixlock")) << verify.out;
    EXPECT_TRUE(contains(verify.out, "sec/small.txt.lkf: good\n")) << verify.out;
    EXPECT_EQ(lkf({"info", "sec/small.txt.lkf"}).exitCode, 0);
    EXPECT_EQ(lkf({"check", "--password-stdin", "sec/small.txt.lkf"}, "abcd\n").exitCode, 0);
}

// A container the window is staging (or left staged) is no container of the folder for lkf: rekey
// and decrypt pass it over, its note too, and verify tells it apart.
TEST_F(LkfRekey, TheWindowsStagedFilesAreNoContainersToLkf) {
    const std::string staged = read("sec/small.txt.lkf");
    write("sec/.CDk3x9q2.part", staged);
    write("sec/.CDk3x9q2.note", "PellixLock stage note\nsize 1\n");
    Outcome verify = lkf({"verify", "--password-stdin", "sec"}, "abcd\n");
    EXPECT_TRUE(contains(verify.out, "sec/.CDk3x9q2.part: a work file of the PellixLock window, "
                                     "not yet in place"))
        << verify.out;
    EXPECT_FALSE(contains(verify.out, ".note")) << verify.out;
    EXPECT_TRUE(contains(verify.out, "5 files checked, 2 with problems")) << verify.out;

    fs::create_directories(root_ / "out");
    Outcome decrypt = lkf({"decrypt", "--password-stdin", "sec", "out"}, "abcd\n");
    EXPECT_EQ(decrypt.exitCode, 0) << decrypt.err;
    EXPECT_TRUE(contains(decrypt.err, "lkf: 3 decrypted\n")) << decrypt.err;

    Outcome rekey = lkf({"rekey", "--password-stdin", "sec"}, "abcd\nwxyz1234\n");
    EXPECT_EQ(rekey.exitCode, 0) << rekey.err;
    EXPECT_TRUE(contains(rekey.err, "3 containers re-encrypted")) << rekey.err;
    EXPECT_EQ(read("sec/.CDk3x9q2.part"), staged);
    EXPECT_EQ(read("sec/.CDk3x9q2.note"), "PellixLock stage note\nsize 1\n");
}

}  // namespace
