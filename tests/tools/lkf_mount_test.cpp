// SPDX-License-Identifier: GPL-3.0-or-later
// lkf mount on a real FUSE mount: what the mount shows and leaves out, reads at any offset and
// length against the plain files, readers side by side, a container replaced while it is open,
// an unmount while a reader is busy, and a container cut short. Skipped, with the reason, where
// the machine has no /dev/fuse or no fusermount3.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "tests/tools/lkf_fixture.h"

namespace lkf::test {
namespace {

using namespace std::chrono_literals;

// Gives the reason why a mount cannot be tried here, or an empty string when it can. SetUp turns a
// reason that is not empty into a skip, so the text is what the test report shows.
std::string fuseMissing() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse on this machine";
    // The shell looks for the program. Its status is zero when the program is found, and a missing
    // one makes the status nonzero without running anything.
    if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0)
        return "no fusermount3 (the Debian package fuse3)";
    return "";
}

// Filler content that a failed run can reproduce: mt19937 gives the same sequence for the same
// seed on every platform, and each byte is the low eight bits of one draw.
std::string bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Asks the kernel's own table instead of looking into the folder. A line counts when it names this
// path and the file system type fuse.lkf, so another kind of mount at the same place is not taken
// for lkf's.
bool isMountPoint(const fs::path& at) {
    std::ifstream in("/proc/self/mountinfo");
    // The table holds resolved paths, hence canonical, which throws when the path does not exist.
    // The spaces on both sides keep /tmp/mnt from matching a line about /tmp/mnt2.
    const std::string want = " " + fs::canonical(at).string() + " ";
    for (std::string line; std::getline(in, line);)
        if (contains(line, want) && contains(line, "fuse.lkf")) return true;
    return false;
}

// Polls for up to ten seconds: the mount promises well under a second, but the machine may be
// busy.
bool eventually(const std::function<bool()>& condition) {
    // The sleep is the loop's step, so a condition that already holds returns at once, and one
    // that does not is asked again about every 20 ms.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
        if (condition()) return true;
    // One more look after the deadline catches a condition that came true during the last sleep.
    return condition();
}

// A set, because a directory iterator gives its entries in no fixed order and the tests compare
// whole listings.
std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// lkf mount -f in a child, its standard error kept in a file.
class Mounted {
  public:
    // Starts lkf, hands it the password and returns once the mount is in the kernel's table, the
    // child has ended, or eventually() gives up. The log file is put beside the mount point, not
    // in it, where the mount would cover it.
    Mounted(const fs::path& folder, const fs::path& at, const std::string& password,
            std::vector<std::string> more = {})
        : at_(at), log_(at.parent_path() / (at.filename().string() + ".log")) {
        int in[2];
        EXPECT_EQ(::pipe(in), 0);
        std::vector<std::string> args = {LKF_BINARY, "mount", "-f", "--password-stdin"};
        // The extra options go before the two folders, so the command line ends in container
        // folder and mount point.
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(folder.string());
        args.push_back(at.string());
        // The argument strings are complete before the fork. The child works on its own copy of
        // them and only has to point argv at it.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            const int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            ::dup2(err, 1);
            ::close(in[1]);
            // execv takes an array of writable char pointers that ends in a null pointer. The
            // pointers lead into args, which must not change between here and the call.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        // One short line fits into the pipe's buffer, so the write does not wait for lkf to read
        // it. Closing the end afterwards gives lkf the end of its input.
        const std::string line = password + "\n";
        EXPECT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(in[1]);
        // Ending early counts as an answer too, so a refused password does not cost the full ten
        // seconds. The second running() then tells the two outcomes apart: mounted_ is true only
        // while the child is alive.
        mounted_ = eventually([&] { return isMountPoint(at_) || !running(); }) && running();
    }
    // Ends the mount whatever the test did with it. A child that has already ended is left alone;
    // otherwise a lazy unmount is asked for, which works even if a failed test left a file open.
    ~Mounted() {
        if (running()) {
            // Whether it unmounted shows in the process ending; a kill follows when it does not.
            [[maybe_unused]] int status =
                std::system(("fusermount3 -u -z '" + at_.string() + "' 2>/dev/null").c_str());
            if (!eventually([&] { return !running(); })) ::kill(pid_, SIGKILL);
        }
        // Collects the child in both cases, after the kill as well, so that no zombie stays
        // behind.
        wait();
    }
    bool mounted() const { return mounted_; }
    // waitpid with WNOHANG gives 0 while the child lives and its pid once it has ended. That
    // second answer comes a single time, so it is kept in ended_ and the pid is not asked about
    // again.
    bool running() {
        if (ended_) return false;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }
    // Waits for the end unless running() has already seen it, and can be called repeatedly, since
    // the status is kept. An exit gives its code, a death by signal the negative number: SIGKILL,
    // signal 9, comes back as -9.
    int wait() {
        if (!ended_) {
            ::waitpid(pid_, &status_, 0);
            ended_ = true;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
    }
    // Meant for a child that has not been collected yet: after running() or wait() has seen its
    // end, the system may give the pid to another process.
    void signal(int sig) { ::kill(pid_, sig); }
    // Read afresh at each call, so lines lkf adds while it is mounted show up in a later call.
    std::string log() const { return readHostFile(log_); }

  private:
    fs::path at_, log_;
    pid_t pid_ = -1;
    // Filled in by waitpid; it means something once ended_ is true.
    int status_ = 0;
    bool ended_ = false;
    // The outcome of the constructor's wait. It is not updated when the mount ends later;
    // running() and isMountPoint() answer for the present.
    bool mounted_ = false;
};

// Gives each test its own scratch folder with two places in it: secure_, where containers are put,
// and at_, where lkf shows them. encrypt() fills the first through the lkf program itself and
// mount() starts a Mounted on the pair.
class LkfMount : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and the test body is then not run, so no test has to ask
        // for FUSE itself.
        if (std::string why = fuseMissing(); !why.empty()) GTEST_SKIP() << why;
        fs::create_directories(secure_);
        fs::create_directories(at_);
    }

    // A container of content stored as name, under password, in the secure folder.
    fs::path encrypt(const std::string& name, const std::string& content,
                     const std::string& password = "abcd", const std::string& as = "") {
        // The plain file has to carry the wanted name, because lkf stores the source's own file
        // name in the container. The container's name can be chosen apart from it through the last
        // parameter.
        const fs::path plain = work_.path() / "plain" / name;
        fs::create_directories(plain.parent_path());
        writeHostFile(plain, content);
        const fs::path container = secure_ / (as.empty() ? name + ".lkf" : as);
        // With --force, a second call for the same name replaces the container, which the tests
        // about changes under a running mount rely on.
        Outcome o = runLkf({"encrypt", "--force", "--password-stdin", plain.string(),
                            container.string()},
                           password + "\n", work_.path());
        EXPECT_EQ(o.exitCode, 0) << o.err;
        return container;
    }

    // The caller holds the result in a local variable, so the unmount comes at the end of the test
    // body, before the fixture's folder goes. A mount that failed is reported with lkf's log, but
    // the test runs on.
    std::unique_ptr<Mounted> mount(const std::string& password = "abcd") {
        auto m = std::make_unique<Mounted>(secure_, at_, password);
        EXPECT_TRUE(m->mounted()) << m->log();
        return m;
    }

    // Declared before secure_ and at_, whose initialisers use its path: members are initialised in
    // the order of declaration.
    pellix::test::TempFolder work_{"lkf-mount"};
    fs::path secure_ = work_.path() / "secure";
    fs::path at_ = work_.path() / "mnt";
};

TEST_F(LkfMount, ShowsTheReferenceContainersAsTheirPlainFiles) {
    // One mount takes one password, so the reference containers are grouped by theirs and each
    // group gets its own mount.
    std::map<std::string, std::vector<ManifestRow>> byPassword;
    for (const ManifestRow& row : manifest()) byPassword[row.password].push_back(row);
    for (const auto& [password, rows] : byPassword) {
        // A fresh folder for each group. The mount of the round before has ended by now, as m goes
        // out of scope with the loop body.
        fs::remove_all(secure_);
        fs::create_directories(secure_);
        std::set<std::string> expected;
        for (const ManifestRow& row : rows) {
            fs::copy_file(vectors() / row.container, secure_ / row.container);
            expected.insert(row.storedName);
        }
        auto m = mount(password);
        EXPECT_EQ(listing(at_), expected) << password;
        for (const ManifestRow& row : rows) {
            const fs::path shown = at_ / row.storedName;
            EXPECT_EQ(readHostFile(shown), vector(row.plain)) << row.container;
            EXPECT_EQ(fs::file_size(shown), vector(row.plain).size());
            struct stat container {}, file {};
            ASSERT_EQ(::stat((secure_ / row.container).c_str(), &container), 0);
            ASSERT_EQ(::stat(shown.c_str(), &file), 0);
            EXPECT_EQ(file.st_mtim.tv_sec, container.st_mtim.tv_sec) << "the container's time";
            EXPECT_EQ(file.st_mtim.tv_nsec, container.st_mtim.tv_nsec);
            // 0222 holds the write bits of owner, group and others, so one bit left set fails
            // this.
            EXPECT_EQ(file.st_mode & 0222, 0u) << "read-only";
        }
        // Opening for writing has to fail with the error of a read-only file system, not with one
        // about permissions, which root would not meet.
        int fd = ::open((at_ / rows.front().storedName).c_str(), O_WRONLY);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, EROFS);
        if (fd >= 0) ::close(fd);
    }
}

TEST_F(LkfMount, TheCodePageContainersShowUnderTheirNames) {
    const fs::path cp = vectors() / "codepages";
    std::ifstream in(cp / "MANIFEST.tsv");
    std::string line;
    // The first line names the columns and is read only to get past it.
    std::getline(in, line);  // container, code_page, plain, stored_name, ..., password, ...
    int cases = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
        // The password is the sixth cell, f[5], so a line with fewer cells cannot be a case. An
        // empty line gives no cell at all and ends here too.
        if (f.size() < 6) continue;
        ++cases;
        fs::remove_all(secure_);
        fs::create_directories(secure_);
        fs::copy_file(cp / f[0], secure_ / f[0]);
        // Built directly, since mount() has no way to pass the code page. It lives for one round,
        // so the next one can empty the folder.
        Mounted m(secure_, at_, f[5], {"--codepage", f[1]});
        ASSERT_TRUE(m.mounted()) << m.log();
        EXPECT_EQ(listing(at_), std::set<std::string>{f[3]}) << f[0];
        EXPECT_EQ(readHostFile(at_ / f[3]), readHostFile(cp / f[2])) << f[0];
    }
    // A manifest that is missing or has no rows would run the loop zero times and pass without
    // this.
    EXPECT_GT(cases, 0);
}

TEST_F(LkfMount, LeavesOutWhatCannotBeShownAndSaysSoOnce) {
    encrypt("good.txt", "good");
    encrypt("other.txt", "other", "another password");
    writeHostFile(secure_ / "plain.txt", "a plain file among the containers");
    // Two containers with the same stored name, twin.txt, under different file names. The mount
    // cannot show both under one name, and the test expects it to show neither.
    const std::string twin = readHostFile(encrypt("twin.txt", "one"));
    writeHostFile(secure_ / "twin-copy.lkf", twin);
    const std::string good = readHostFile(secure_ / "good.txt.lkf");
    // A container the password opens, with just its stored name exchanged, so the name alone is
    // the reason for leaving it out.
    writeHostFile(secure_ / "control.lkf", withStoredName(good, "bad\x01name"));
    writeHostFile(secure_ / "dots.lkf", withStoredName(good, ".."));
    // Ten bytes end inside the sixteen bytes of fixed header fields.
    writeHostFile(secure_ / "header.lkf", good.substr(0, 10));
    // Sixteen bytes of fixed fields and the eight of the name good.txt: the header is complete and
    // nothing follows it.
    writeHostFile(secure_ / "emptybody.lkf", good.substr(0, 16 + 8));
    // These hold the bytes of a container that would open. Their file names alone mark them as
    // unfinished output.
    writeHostFile(secure_ / ".CDA1B2C3.part", good);
    writeHostFile(secure_ / ".lkf-0123456789ab.part", good);
    writeHostFile(secure_ / ".pellixlock.lock", "");
    // A folder among the containers is neither shown nor mentioned in the log, as the last check
    // of this test asks.
    fs::create_directories(secure_ / "sub");
    auto m = mount();
    EXPECT_EQ(listing(at_), std::set<std::string>{"good.txt"});
    EXPECT_EQ(readHostFile(at_ / "good.txt"), "good");
    for (int k = 0; k < 5; ++k) {
        listing(at_);
        std::this_thread::sleep_for(250ms);  // each listing a fresh look at the folder
    }
    const std::string log = m->log();
    for (const char* name : {"other.txt.lkf", "plain.txt", "twin.txt.lkf", "twin-copy.lkf",
                             "control.lkf", "dots.lkf", "header.lkf", "emptybody.lkf",
                             ".CDA1B2C3.part", ".lkf-0123456789ab.part", ".pellixlock.lock"}) {
        // The full path and the words after it make the search exact, so the twin's entry is not
        // found in the line about its copy.
        const std::string path = (secure_ / name).string() + " is not shown: ";
        std::size_t first = log.find(path);
        EXPECT_NE(first, std::string::npos) << name << "\n" << log;
        // Looks for the same text one character further on. If the first search found nothing,
        // npos + 1 wraps round to 0 and this search finds nothing either, so a missing line is
        // reported once and not also as a repeated one.
        EXPECT_EQ(log.find(path, first + 1), std::string::npos) << name << " told twice\n" << log;
    }
    EXPECT_TRUE(contains(log, "other.txt.lkf is not shown: the password does not open it")) << log;
    EXPECT_TRUE(contains(log, "plain.txt is not shown: it is not a container")) << log;
    EXPECT_TRUE(contains(log, ".CDA1B2C3.part is not shown: it is a container PellixLock is "
                              "still writing"))
        << log;
    EXPECT_TRUE(contains(log, ".pellixlock.lock is not shown: it is a lock file")) << log;
    EXPECT_FALSE(contains(log, "good.txt.lkf")) << log;
    EXPECT_FALSE(contains(log, "sub")) << log;
}

TEST_F(LkfMount, ThePasswordMustOpenAContainerOfTheFolder) {
    encrypt("a.txt", "a", "first");
    encrypt("b.txt", "b", "second");
    {
        // lkf gives up by itself here. The constructor's wait ends because the child has ended,
        // and wait() below returns the status kept from then.
        Mounted wrong(secure_, at_, "third");
        EXPECT_FALSE(wrong.mounted());
        EXPECT_EQ(wrong.wait(), 1);
        EXPECT_TRUE(contains(wrong.log(), "the password opens none of the 2 containers of"))
            << wrong.log();
    }
    // Either password opens the folder, as in the password dialog; the other's file is left out.
    auto m = mount("second");
    EXPECT_EQ(listing(at_), std::set<std::string>{"b.txt"});
    EXPECT_TRUE(contains(m->log(), "a.txt.lkf is not shown: the password does not open it"));
}

TEST_F(LkfMount, WithoutForegroundItGoesIntoTheBackground) {
    encrypt("a.txt", "in the background");
    Outcome o = runLkf({"mount", "--password-stdin", secure_.string(), at_.string()}, "abcd\n",
                       work_.path());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(contains(o.err, " is mounted on ")) << o.err;
    // Checked without polling: when the command returns, the mount must already be there, since a
    // script would use it at once.
    ASSERT_TRUE(isMountPoint(at_));
    EXPECT_EQ(readHostFile(at_ / "a.txt"), "in the background");
    // No Mounted looks after this mount, so the test takes it away itself, and a plain unmount
    // must do because no file is open.
    EXPECT_EQ(std::system(("fusermount3 -u '" + at_.string() + "'").c_str()), 0);
    EXPECT_FALSE(isMountPoint(at_));
}

TEST_F(LkfMount, ChangesInTheFolderShow) {
    encrypt("stays.txt", "stays");
    encrypt("goes.txt", "goes");
    encrypt("changes.txt", "before");
    auto m = mount();
    ASSERT_EQ(listing(at_), (std::set<std::string>{"changes.txt", "goes.txt", "stays.txt"}));
    const fs::path changes = at_ / "changes.txt";
    // Read once before the change, so that the old six bytes have already passed through the mount
    // when the seventeen new ones take their place.
    ASSERT_EQ(readHostFile(changes), "before");
    encrypt("new.txt", "new");
    fs::remove(secure_ / "goes.txt.lkf");
    encrypt("changes.txt", "after, and longer");
    // The mount needs a moment to see the folder's changes, so the listing is polled until it has
    // lost the removed name and gained the new one.
    EXPECT_TRUE(eventually([&] {
        return listing(at_) == std::set<std::string>{"changes.txt", "new.txt", "stays.txt"};
    }));
    EXPECT_TRUE(eventually([&] { return readHostFile(changes) == "after, and longer"; }));
    EXPECT_EQ(readHostFile(at_ / "new.txt"), "new");
}

// Reads of [offset, offset + n) through fd and of the plain content must agree.
void expectRead(int fd, const std::string& plain, std::uint64_t offset, std::size_t n) {
    // The assertions here end this function alone, not the test. A caller that loops has to ask
    // HasFatalFailure() itself.
    std::string got(n, '\0');
    const ssize_t r = ::pread(fd, got.data(), n, static_cast<off_t>(offset));
    ASSERT_GE(r, 0) << std::strerror(errno) << " at " << offset;
    // What a plain file would give: nothing from its end on, otherwise what is left up to n. With
    // 3 MiB of content, 3 MiB asked for at offset 1 MiB must give 2 MiB, and a shorter answer
    // counts as a failure.
    const std::size_t expected = offset >= plain.size() ? 0 : std::min(n, plain.size() - offset);
    ASSERT_EQ(static_cast<std::size_t>(r), expected) << "at " << offset;
    ASSERT_TRUE(got.compare(0, expected, plain, offset, expected) == 0)
        << "content differs at " << offset << " (" << n << " bytes)";
}

TEST_F(LkfMount, TenThousandReadsAtRandomOffsetsAndLengths) {
    const std::string plain = bytes(64u << 20, 7);
    encrypt("large.bin", plain);
    auto m = mount();
    // Past the page cache (O_DIRECT), so that each read reaches the mount at its own offset and
    // length, and through it, the kernel reading ahead.
    const int direct = ::open((at_ / "large.bin").c_str(), O_RDONLY | O_DIRECT);
    const int cached = ::open((at_ / "large.bin").c_str(), O_RDONLY);
    ASSERT_GE(direct, 0) << std::strerror(errno);
    ASSERT_GE(cached, 0);
    std::mt19937_64 rng(11);
    for (int k = 0; k < 10000; ++k) {
        // Offsets reach up to 4095 bytes past the end, so some reads cross the end and some start
        // behind it.
        const std::uint64_t offset = rng() % (plain.size() + 4096);
        // Every tenth read asks for up to 1 MiB, the others for up to 9000 bytes. The long ones
        // fall on even k and so go through the cached descriptor.
        const std::size_t n = 1 + rng() % (k % 10 == 0 ? 1u << 20 : 9000);
        const int fd = k % 2 ? direct : cached;
        expectRead(fd, plain, offset, n);
        // Leaves the loop rather than the test, so that both descriptors are still closed.
        if (HasFatalFailure()) break;
        // Asks the kernel to drop its cached pages now and then, as otherwise later cached reads
        // would mostly be answered without the mount.
        if (k % 500 == 0) ::posix_fadvise(cached, 0, 0, POSIX_FADV_DONTNEED);
    }
    ::close(direct);
    ::close(cached);
}

TEST_F(LkfMount, TwoReadersAtOnce) {
    const std::string one = bytes(24u << 20, 1), two = bytes(20u << 20, 2);
    encrypt("one.bin", one);
    encrypt("two.bin", two);
    auto m = mount();
    // Counts the readers that saw nothing but the right bytes. A reader whose open fails just does
    // not count, and the total of three shows it.
    std::atomic<int> good{0};
    auto reader = [&](const std::string& name, const std::string& plain, bool backwards) {
        const int fd = ::open((at_ / name).c_str(), O_RDONLY | O_DIRECT);
        if (fd < 0) return;
        bool same = true;
        const std::size_t step = 300000;
        for (std::size_t k = 0; k * step < plain.size() && same; ++k) {
            // Backwards starts at the last step that holds any bytes. For 20 MiB, 20971520 bytes,
            // that is 69 * 300000 = 20700000 with 271520 bytes left, and k = 69 then ends at 0.
            const std::size_t at = backwards ? (plain.size() - 1) / step * step - k * step : k * step;
            std::string got(step, '\0');
            const ssize_t r = ::pread(fd, got.data(), step, static_cast<off_t>(at));
            // The length is compared first, so a failed read with r = -1 stops there and is not
            // turned into a huge unsigned length.
            same = r == static_cast<ssize_t>(std::min(step, plain.size() - at)) &&
                   got.compare(0, static_cast<std::size_t>(r), plain, at, static_cast<std::size_t>(r)) == 0;
        }
        ::close(fd);
        if (same) ++good;
    };
    // std::cref keeps the threads from copying the contents, which outlive the joins below. Two of
    // the readers go through one.bin in opposite directions, each with its own descriptor.
    std::thread a(reader, "one.bin", std::cref(one), false), b(reader, "two.bin", std::cref(two), true),
        c(reader, "one.bin", std::cref(one), true);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(good.load(), 3);
}

TEST_F(LkfMount, AContainerReplacedWhileOpenReadsOnAsItWas) {
    const std::string before = bytes(3u << 20, 3), after = bytes(2u << 20, 4);
    encrypt("file.bin", before);
    auto m = mount();
    // Direct reads, so that what comes after the replacement is asked of the mount and not taken
    // from pages the kernel kept.
    const int fd = ::open((at_ / "file.bin").c_str(), O_RDONLY | O_DIRECT);
    ASSERT_GE(fd, 0);
    expectRead(fd, before, 0, 1u << 20);
    // lkf encrypt --force puts the new container in place by a rename.
    encrypt("file.bin", after);
    // Asks for 3 MiB from the second MiB on and must get the 2 MiB left of the old content. The
    // new file is 2 MiB long in all, so its length would show as well as its bytes.
    expectRead(fd, before, 1u << 20, 3u << 20);
    ::close(fd);
    EXPECT_TRUE(eventually([&] { return readHostFile(at_ / "file.bin") == after; }));
}

TEST_F(LkfMount, AnUnmountWhileAReaderIsBusy) {
    const std::string plain = bytes(16u << 20, 5);
    encrypt("file.bin", plain);
    auto m = mount();
    const int fd = ::open((at_ / "file.bin").c_str(), O_RDONLY | O_DIRECT);
    ASSERT_GE(fd, 0);
    // The reader reads the first MiB, then waits until both unmounts have been tried.
    std::atomic<bool> go{false};
    // Set to false by a wrong read and not set back, so one bad block among the 256 is enough to
    // fail the test.
    std::atomic<bool> same{true};
    std::atomic<std::size_t> done{0};
    std::thread reader([&] {
        for (std::size_t at = 0; at < plain.size(); at += 65536) {
            while (at == (1u << 20) && !go.load()) std::this_thread::sleep_for(1ms);
            std::string got(65536, '\0');
            if (::pread(fd, got.data(), got.size(), static_cast<off_t>(at)) != 65536 ||
                got.compare(0, got.size(), plain, at, got.size()) != 0)
                same = false;
            // Counted after the block has been read. The main thread waits for 1 MiB here, which
            // is the point where the reader pauses.
            done = at + 65536;
        }
    });
    ASSERT_TRUE(eventually([&] { return done.load() >= (1u << 20); }));
    // A plain unmount is refused while the file is open, and the reader goes on.
    EXPECT_NE(std::system(("fusermount3 -u '" + at_.string() + "' 2>/dev/null").c_str()), 0);
    // The refused unmount must not have ended lkf either.
    EXPECT_TRUE(m->running());
    // A lazy one takes the mount away from new users; the reader finishes what it reads.
    EXPECT_EQ(std::system(("fusermount3 -u -z '" + at_.string() + "'").c_str()), 0);
    EXPECT_FALSE(isMountPoint(at_));
    // Lets the reader fetch the remaining 15 MiB, now through a mount that no path leads to any
    // more.
    go = true;
    reader.join();
    EXPECT_TRUE(same.load());
    EXPECT_EQ(done.load(), plain.size());
    ::close(fd);
    // With the last file closed the mount ends, and lkf with it.
    EXPECT_TRUE(eventually([&] { return !m->running(); }));
    EXPECT_EQ(m->wait(), 0) << m->log();
}

TEST_F(LkfMount, StoppedWhileAReaderIsBusyTheReaderGetsAnError) {
    const std::string plain = bytes(8u << 20, 6);
    encrypt("file.bin", plain);
    auto m = mount();
    const int fd = ::open((at_ / "file.bin").c_str(), O_RDONLY | O_DIRECT);
    ASSERT_GE(fd, 0);
    expectRead(fd, plain, 0, 65536);
    // Unlike the unmount above, this ends lkf itself while the file is still open. It must take
    // the mount down and exit with 0 without waiting for the reader.
    m->signal(SIGTERM);
    EXPECT_TRUE(eventually([&] { return !m->running(); }));
    EXPECT_EQ(m->wait(), 0) << m->log();
    std::string got(65536, '\0');
    // An offset that was not read before. The descriptor is still open, but nobody answers for it,
    // so the read must fail rather than give bytes or an end of file.
    EXPECT_LT(::pread(fd, got.data(), got.size(), 1 << 20), 0) << "no plain bytes after the end";
    ::close(fd);
    EXPECT_FALSE(isMountPoint(at_));
}

TEST_F(LkfMount, AContainerCutShortReadsAsFarAsItGoes) {
    const std::string plain = bytes(3'000'000, 8);
    const fs::path container = encrypt("cut.bin", plain);
    const std::uintmax_t whole = fs::file_size(container);
    const std::uintmax_t missing = 1'234'567;
    // The content is the last part of a container, one stored byte for one plain byte, so cutting
    // 1234567 bytes off leaves 3000000 - 1234567 = 1765433 readable ones.
    fs::resize_file(container, whole - missing);
    const std::size_t there = plain.size() - missing;
    auto m = mount();
    EXPECT_TRUE(contains(m->log(), "cut.bin.lkf is cut short: it holds " + std::to_string(there) +
                                       " of the 3000000 bytes its header says"))
        << m->log();
    // The size shown stays what the header says, and a program reading the file then meets an
    // error at the cut instead of taking the rest for a complete file.
    EXPECT_EQ(fs::file_size(at_ / "cut.bin"), plain.size()) << "the header's length";
    const int fd = ::open((at_ / "cut.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Read front to back: everything there is, then the read that meets the cut fails.
    std::string got;
    std::string buffer(100000, '\0');
    ssize_t r = 0;
    // Ends on 0, an end of file, or on -1, an error. The check below asks for the error, because a
    // 0 here would pass the cut off as the file's end.
    while ((r = ::read(fd, buffer.data(), buffer.size())) > 0)
        got.append(buffer.data(), static_cast<std::size_t>(r));
    EXPECT_EQ(r, -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(got, plain.substr(0, there));
    // A read across the cut gives what is there; one beyond it fails.
    std::string across(5000, '\0');
    // Starts 1000 bytes before the cut and asks for 5000, so a short read of 1000 is the right
    // answer.
    EXPECT_EQ(::pread(fd, across.data(), across.size(), static_cast<off_t>(there - 1000)), 1000);
    EXPECT_EQ(across.substr(0, 1000), plain.substr(there - 1000, 1000));
    // Ten bytes past the cut is still well inside the length the file shows, so the answer has to
    // be an error and not zero bytes.
    EXPECT_EQ(::pread(fd, across.data(), across.size(), static_cast<off_t>(there + 10)), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
}

}  // namespace
}  // namespace lkf::test
