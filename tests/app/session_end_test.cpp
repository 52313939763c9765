// SPDX-License-Identifier: GPL-3.0-or-later
// The end of the desktop session (SIGTERM, SIGHUP) while the program waits in a box: the box is
// answered with its safe choice, the work stops as a Cancel would stop it, and the program leaves
// through its own way out, its work file removed. The program runs as a real process on a
// simulated PC and is typed into on a virtual X display of the test's own.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_pc.h"
#include "tests/app/x_desktop.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPassword = "Qz7sessionEnd";

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program on the PC described in folder/pc.json, shown on display, its output in log.
class Window {
public:
    Window(const fs::path& folder, const std::string& display, const fs::path& log) {
        // On a real display Qt reaches D-Bus and the font libraries, whose caches live as long
        // as the process; under the leak checker they are not the program's leaks.
        const fs::path suppressions = fs::absolute(folder / "lsan.supp");
        std::ofstream(suppressions) << "leak:libdbus-1\nleak:libfontconfig\nleak:libQt6\n"
                                       "leak:libglib\nleak:libxcb\nleak:libX11\n";
        std::string lsan = "suppressions=" + suppressions.string();
        if (const char* old = std::getenv("LSAN_OPTIONS"); old && *old) lsan = old + (":" + lsan);
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (::chdir(folder.c_str()) != 0) ::_exit(126);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("LSAN_OPTIONS", lsan.c_str(), 1);
            ::execl(PELLIX_SIM, PELLIX_SIM, "pc.json", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Window() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) { ::kill(pid_, sig); }
    // The wait status once it has ended, waiting at most timeout.
    std::optional<int> ended(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int s = 0;
            if (::waitpid(pid_, &s, WNOHANG) == pid_) {
                status_ = s;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// What the user does up to the open box; false, with the failure added, when the box never
// showed.
struct User {
    const x::Desktop& desktop;
    const fs::path& folder;

    // From the front window through the password to the file window; its id.
    std::string openFileWindow(Window& w) const {
        std::string front = desktop.waitFor(w.pid(), "PellixLock");
        if (front.empty() || !desktop.keys(front, {"Return"})) return {};
        std::string entry = desktop.waitFor(w.pid(), "Password");
        if (entry.empty() || !desktop.type(entry, kPassword) || !desktop.keys(entry, {"Tab"}) ||
            !desktop.type(entry, kPassword) || !desktop.keys(entry, {"Return"}))
            return {};
        if (!desktop.waitGone(w.pid(), "Password")) return {};
        // The front window stays under the file window, with the same title.
        return desktop.waitFor(w.pid(), "PellixLock", 2);
    }
};

struct Case {
    const char* name;
    const char* pc;  // the drives of pc.json
    int signal;
    // Copies shown at once, each its own process; more than one are second copies, started
    // while a first one waits at its front window.
    int copies;
    // Brings the program to the box; the box's title, or "" when it never showed.
    std::function<std::string(User&, Window&)> toTheBox;
    // The files on the PC after the end, under c/ and e/ (work files included, were any left).
    std::set<std::string> filesAfter;
    // The Windows version of pc.json.
    const char* windows = "5.1";
};

const char* kWithDrive =
    R"("C": {"folder": "c"}, "E": {"folder": "e", "device": {"serial": "0123456789AB"}})";
const char* kWithoutDrive = R"("C": {"folder": "c"}, "E": {"folder": "e"})";
// Windows refuses the program the drive for want of rights.
const char* kWithoutRights =
    R"("C": {"folder": "c"}, "E": {"folder": "e", "type": "removable", "device": {"serial": )"
    R"("0123456789AB", "refuseOpens": 1000000, "refusal": "accessDenied"}})";

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SessionEnd : public ::testing::TestWithParam<Case> {};

TEST_P(SessionEnd, AnswersTheOpenBoxSafelyAndLeavesThroughTheProgramsWayOut) {
    const Case& c = GetParam();
    x::Desktop desktop;
    if (std::string why = desktop.why(); !why.empty()) GTEST_SKIP() << why;

    TempFolder scratch("pellix-session-end");
    const fs::path folder = scratch.path() / "pc";
    const fs::path log = scratch.path() / "window.log";
    fs::create_directories(folder / "c");
    fs::create_directories(folder / "e" / "secure");
    writeHostFile(folder / "c" / "letter.txt", "Dear bank,\n");
    writeHostFile(folder / "pc.json",
                  std::string(R"({"windows": ")") + c.windows + R"(", "drives": {)" + c.pc +
                      "}}");

    User run{desktop, folder};
    std::unique_ptr<Window> first;
    if (c.copies > 1) {
        first = std::make_unique<Window>(folder, desktop.name(), log);
        ASSERT_FALSE(desktop.waitFor(first->pid(), "PellixLock").empty())
            << "the first copy never showed its window\n" << readAll(log);
    }
    std::vector<std::unique_ptr<Window>> windows;
    for (int i = 0; i < std::max(1, c.copies - 1); ++i) {
        auto& w = *windows.emplace_back(std::make_unique<Window>(folder, desktop.name(), log));
        ASSERT_GT(w.pid(), 0);
        ASSERT_FALSE(c.toTheBox(run, w).empty()) << "the box never showed\n" << readAll(log);
    }
    for (auto& w : windows)
        ASSERT_FALSE(w->ended(300ms)) << "it ended before the signal\n" << readAll(log);

    for (auto& w : windows) w->signal(c.signal);
    for (auto& w : windows) {
        // A bound, not a measure: it ends within a second or two, or waits for ever.
        std::optional<int> status = w->ended(10s);
        ASSERT_TRUE(status) << "still running with the box open\n" << readAll(log);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "wait status " << *status << "\n" << readAll(log);
    }
    if (first) {
        first->signal(SIGTERM);
        std::optional<int> status = first->ended(10s);
        ASSERT_TRUE(status) << "the first copy did not end\n" << readAll(log);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    }

    std::set<std::string> files;
    for (const char* drive : {"c", "e"})
        for (const auto& e : fs::recursive_directory_iterator(folder / drive))
            if (e.is_regular_file())
                files.insert(e.path().lexically_relative(folder).generic_string());
    EXPECT_EQ(files, c.filesAfter) << readAll(log);
}

const std::set<std::string> kUntouched{"c/letter.txt"};

INSTANTIATE_TEST_SUITE_P(
    Boxes, SessionEnd,
    ::testing::Values(
        // Yes would wipe the source; the safe answer keeps it beside its container.
        Case{"DeleteTheSourceQuestion", kWithDrive, SIGTERM, 1,
             [](User& r, Window& w) -> std::string {
                 std::string files = r.openFileWindow(w);
                 // Tab to the source list, select its one file, Encrypt.
                 if (files.empty() || !r.desktop.keys(files, {"Tab", "Tab", "space", "alt+e"}))
                     return {};
                 std::string box = r.desktop.waitFor(w.pid(), "Information");
                 return fs::exists(r.folder / "e" / "secure" / "letter.txt.lkf") ? box : "";
             },
             {"c/letter.txt", "e/secure/letter.txt.lkf"}},
        Case{"NoFileSelectedNotice", kWithDrive, SIGTERM, 1,
             [](User& r, Window& w) -> std::string {
                 std::string files = r.openFileWindow(w);
                 if (files.empty() || !r.desktop.keys(files, {"alt+e"})) return {};
                 return r.desktop.waitFor(w.pid(), "Information");
             },
             kUntouched},
        // Three second copies at once, each with its notice (titled as the program); the first
        // waits at its front window and is ended after them.
        Case{"SecondCopysNotice", kWithDrive, SIGTERM, 4,
             [](User& r, Window& w) { return r.desktop.waitFor(w.pid(), "PellixLock"); },
             kUntouched},
        Case{"PlugInTheDriveQuestion", kWithoutDrive, SIGTERM, 1,
             [](User& r, Window& w) { return r.desktop.waitFor(w.pid(), "Info"); }, kUntouched},
        // NT 4.0 runs no discovery: the front dialog finds no drive root and asks for the card.
        Case{"InsertTheCardQuestion", kWithDrive, SIGTERM, 1,
             [](User& r, Window& w) { return r.desktop.waitFor(w.pid(), "Error"); }, kUntouched,
             "4.0"},
        Case{"NoRightsToTheDriveNotice", kWithoutRights, SIGHUP, 1,
             [](User& r, Window& w) { return r.desktop.waitFor(w.pid(), "PellixLock"); },
             kUntouched},
        // The password dialog's own box over it: OK, then the dialog, then the front window go.
        Case{"PasswordTooShortBox", kWithDrive, SIGTERM, 1,
             [](User& r, Window& w) -> std::string {
                 std::string front = r.desktop.waitFor(w.pid(), "PellixLock");
                 if (front.empty() || !r.desktop.keys(front, {"Return"})) return {};
                 std::string entry = r.desktop.waitFor(w.pid(), "Password");
                 if (entry.empty() || !r.desktop.type(entry, "ab") ||
                     !r.desktop.keys(entry, {"Return"}))
                     return {};
                 return r.desktop.waitFor(w.pid(), "Error");
             },
             kUntouched},
        Case{"PasswordBox", kWithDrive, SIGHUP, 1,
             [](User& r, Window& w) -> std::string {
                 std::string front = r.desktop.waitFor(w.pid(), "PellixLock");
                 if (front.empty() || !r.desktop.keys(front, {"Return"})) return {};
                 return r.desktop.waitFor(w.pid(), "Password");
             },
             kUntouched}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pellix::test
