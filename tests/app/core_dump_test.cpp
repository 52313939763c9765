// SPDX-License-Identifier: GPL-3.0-or-later
// A crash of lkf or of the window while it holds a password leaves no core that holds it. Each
// is started with cores allowed, given the password, and ended by SIGABRT while it waits for
// more input; every file the crash could have left in its folder is searched for the password.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_pc.h"
#include "tests/app/x_desktop.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Letters and digits, within the window's 4 to 16.
const std::string kPassword = "Qz7coreSecret42";

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files under folder that hold the password: as its bytes, or as the UTF-16 of the
// window's text fields.
std::vector<fs::path> filesHoldingPassword(const fs::path& folder) {
    std::string wide;
    for (char c : kPassword) wide += std::string{c, '\0'};
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        std::string content = readAll(e.path());
        if (content.find(kPassword) != std::string::npos ||
            content.find(wide) != std::string::npos)
            found.push_back(e.path());
    }
    return found;
}

std::string firstLineOf(const fs::path& p) {
    std::string line;
    std::ifstream in(p);
    std::getline(in, line);
    return line;
}

// Where the kernel writes the core of a crash; empty when it is a file in the crashing
// process's folder, the only place a test can search.
std::string whyCoresCannotBeSearched() {
    std::string pattern = firstLineOf("/proc/sys/kernel/core_pattern");
    if (pattern.empty()) return "core_pattern is empty: this kernel writes no cores";
    if (pattern[0] == '|') return "cores go to the program " + pattern.substr(1);
    if (pattern.find('/') != std::string::npos) return "cores are written to " + pattern;
    return {};
}

void allowCores() {
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &unlimited) != 0) {
        rlimit hard{};
        ::getrlimit(RLIMIT_CORE, &hard);
        hard.rlim_cur = hard.rlim_max;
        ::setrlimit(RLIMIT_CORE, &hard);
    }
}

// A program started in folder with cores allowed, its standard input a pipe the test writes to
// and keeps open, its other streams in log.
class Child {
public:
    Child(const fs::path& program, const std::vector<std::string>& args, const fs::path& folder,
          const fs::path& log, const std::vector<std::pair<std::string, std::string>>& env = {}) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (::chdir(folder.c_str()) != 0) ::_exit(126);
            allowCores();
            // The address sanitizer turns cores off unless told; it marks its own shadow memory
            // as not to be dumped, so the core stays small.
            std::string asan = "disable_coredump=0";
            if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old)
                asan = std::string(old) + ":" + asan;
            ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
    }
    ~Child() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0 && input_ >= 0; }
    bool running() {
        if (status_) return false;
        int s = 0;
        if (::waitpid(pid_, &s, WNOHANG) != pid_) return true;
        status_ = s;
        return false;
    }
    void type(const std::string& line) {
        ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Waits until the child has read everything typed, then a little longer, so that it is
    // waiting for the next line; false when it ended first or never read.
    bool readAllTyped() {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        int pending = 1;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            if (::ioctl(input_, FIONREAD, &pending) == 0 && pending == 0) break;
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(200ms);
        return pending == 0 && running();
    }
    void closeInput() {
        ::close(input_);
        input_ = -1;
    }
    // The wait status once it has ended.
    int wait() {
        if (!status_) {
            int s = 0;
            ::waitpid(pid_, &s, 0);
            status_ = s;
        }
        return *status_;
    }
    int crash() {
        ::kill(pid_, SIGABRT);
        return wait();
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> status_;
};

volatile char controlHeld[32];

// A process that may dump, holding the password, ended the same way in a folder of its own:
// its core must hold the password, or this machine's cores cannot show anything. The reason
// when they cannot.
std::string whyTheSearchShowsNothing() {
    if (std::string why = whyCoresCannotBeSearched(); !why.empty()) return why;
    TempFolder folder("pellix-core-control");
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.path().c_str()) != 0) ::_exit(126);
        allowCores();
        for (std::size_t i = 0; i < kPassword.size(); ++i) controlHeld[i] = kPassword[i];
        ::abort();
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status) || !WCOREDUMP(status))
        return "a process that may dump left no core here (core limit or sandbox)";
    if (filesHoldingPassword(folder.path()).empty())
        return "the core of a process that may dump does not show the password it held";
    return {};
}

// What a crash of child may have left in folder, with the password in its memory.
void expectNoCoreHoldsThePassword(Child& child, const fs::path& folder, const fs::path& log) {
    const std::string why = whyTheSearchShowsNothing();
    const int status = child.crash();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT)
        << "status " << status << "\n" << readAll(log);
    // Wherever this machine puts cores, the kernel says whether it made one.
    EXPECT_FALSE(WCOREDUMP(status)) << "the kernel made a core";
    if (!why.empty()) GTEST_SKIP() << "no core could be searched: " << why;
    for (const auto& f : filesHoldingPassword(folder)) ADD_FAILURE() << f << " holds the password";
}

struct WaitingRun {
    const char* what;
    std::vector<std::string> args;
};

void PrintTo(const WaitingRun& run, std::ostream* os) {
    *os << run.what;
}

class LkfCrash : public ::testing::TestWithParam<WaitingRun> {};

// Each run has read the password from a pipe and waits for the next line.
TEST_P(LkfCrash, LeavesNoCoreHoldingThePassword) {
    TempFolder scratch("pellix-core-lkf");
    const fs::path folder = scratch.path() / "run";
    const fs::path log = scratch.path() / "lkf.log";
    fs::create_directories(folder);
    writeHostFile(folder / "letter.txt", "Dear bank,\n");
    {
        Child encrypt(LKF_BINARY, {"encrypt", "--password-stdin", "letter.txt", "letter.txt.lkf"},
                      folder, log);
        ASSERT_TRUE(encrypt.started());
        encrypt.type(kPassword + "\n");
        encrypt.closeInput();
        int status = encrypt.wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(log);
    }
    Child run(LKF_BINARY, GetParam().args, folder, log);
    ASSERT_TRUE(run.started());
    run.type(kPassword + "\n");
    ASSERT_TRUE(run.readAllTyped()) << "lkf did not wait for more input\n" << readAll(log);
    expectNoCoreHoldsThePassword(run, folder, log);
}

INSTANTIATE_TEST_SUITE_P(
    Waiting, LkfCrash,
    ::testing::Values(WaitingRun{"RekeyForTheNewPassword", {"rekey", "--password-stdin", "."}},
                      WaitingRun{"VerifyForAnotherPassword",
                                 {"verify", "--password-stdin", "letter.txt.lkf"}}),
    [](const auto& p) { return std::string(p.param.what); });

// The window needs a display to type into: a virtual X server of the test's own, and xdotool.
using x::onPath;
using x::VirtualDisplay;
using x::xdotool;

// Whether a window with that title shows, and its id.
std::string shownWindow(const fs::path& tool, const std::string& display, const std::string& title) {
    auto ids = xdotool(tool, display, {"search", "--onlyvisible", "--name", "^" + title + "$"});
    return ids ? ids->substr(0, ids->find('\n')) : std::string();
}

// The id of the window with that title, waiting for it to show.
std::string windowTitled(const fs::path& tool, const std::string& display,
                         const std::string& title) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        std::string id = shownWindow(tool, display, title);
        if (!id.empty() || std::chrono::steady_clock::now() > deadline) return id;
        std::this_thread::sleep_for(100ms);
    }
}

// The user enters a new password twice, the file list opens, and the program crashes there.
TEST(WindowCrash, LeavesNoCoreHoldingThePassword) {
    auto server = onPath("Xvfb");
    auto tool = onPath("xdotool");
    if (!server || !tool) GTEST_SKIP() << "Xvfb and xdotool are needed to type into the window";
    VirtualDisplay display(*server);
    ASSERT_FALSE(display.name().empty()) << "the virtual display did not start";
    const std::string& d = display.name();

    TempFolder scratch("pellix-core-window");
    const fs::path folder = scratch.path() / "run";
    const fs::path log = scratch.path() / "window.log";
    fs::create_directories(folder / "c");
    fs::create_directories(folder / "e" / "secure");
    writeHostFile(folder / "pc.json", R"({"windows": "5.1", "drives": {
        "C": {"folder": "c"}, "E": {"folder": "e", "device": {"serial": "0123456789AB"}}}})");
    Child window(PELLIX_SIM, {"pc.json"}, folder, log,
                 {{"DISPLAY", d}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(window.started());

    std::string front = windowTitled(*tool, d, "PellixLock");
    ASSERT_FALSE(front.empty()) << "the front window never showed\n" << readAll(log);
    ASSERT_TRUE(xdotool(*tool, d, {"windowfocus", "--sync", front, "key", "Return"}));
    std::string entry = windowTitled(*tool, d, "Password");
    ASSERT_FALSE(entry.empty()) << "Enter opened no password box\n" << readAll(log);
    ASSERT_TRUE(xdotool(*tool, d, {"windowfocus", "--sync", entry, "type", "--delay", "10", kPassword}));
    ASSERT_TRUE(xdotool(*tool, d, {"key", "Tab"}));
    ASSERT_TRUE(xdotool(*tool, d, {"type", "--delay", "10", kPassword}));
    ASSERT_TRUE(xdotool(*tool, d, {"key", "Return"}));
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && !shownWindow(*tool, d, "Password").empty())
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(window.running()) << readAll(log);
    ASSERT_TRUE(shownWindow(*tool, d, "Password").empty()) << "the password was not taken";
    expectNoCoreHoldsThePassword(window, folder, log);
}

}  // namespace
}  // namespace pellix::test
