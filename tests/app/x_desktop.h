// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window typed into as a user would: a virtual X server of the test's own, and xdotool to
// find the program's windows and send it keys. For the tests that run the program as a real
// process on a simulated PC.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pellix::test::x {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::optional<fs::path> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t from = 0; from <= dirs.size();) {
        std::size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        fs::path candidate = fs::path(dirs.substr(from, to - from)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    return std::nullopt;
}

// Runs xdotool on display; its standard output, or nothing when it failed or took too long.
inline std::optional<std::string> xdotool(const fs::path& tool, const std::string& display,
                                          const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    auto deadline = std::chrono::steady_clock::now() + 20s;
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(out[0]);
            return std::nullopt;
        }
        if (n <= 0) std::this_thread::sleep_for(10ms);
    }
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

class VirtualDisplay {
public:
    explicit VirtualDisplay(const fs::path& server) {
        int fd[2];
        if (::pipe(fd) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fd[0]);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string displayFd = std::to_string(fd[1]);
            ::execl(server.c_str(), server.c_str(), "-displayfd", displayFd.c_str(), "-screen",
                    "0", "1024x768x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fd[1]);
        std::string number;
        char c;
        while (::read(fd[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fd[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// A display of the test's own with the tool to type into it; empty names when this machine
// lacks Xvfb or xdotool (why() says so) or the server did not start.
class Desktop {
public:
    Desktop() : server_(onPath("Xvfb")), tool_(onPath("xdotool")) {
        if (server_ && tool_) display_.emplace(*server_);
    }
    std::string why() const {
        if (!server_ || !tool_) return "Xvfb and xdotool are needed to type into the window";
        if (display_->name().empty()) return "the virtual display did not start";
        return {};
    }
    const std::string& name() const { return display_->name(); }

    std::optional<std::string> run(const std::vector<std::string>& args) const {
        return xdotool(*tool_, name(), args);
    }
    bool keys(const std::string& window, const std::vector<std::string>& keys) const {
        std::vector<std::string> args{"windowfocus", "--sync", window, "key", "--delay", "30"};
        args.insert(args.end(), keys.begin(), keys.end());
        return run(args).has_value();
    }
    bool type(const std::string& window, const std::string& text) const {
        return run({"windowfocus", "--sync", window, "type", "--delay", "10", text}).has_value();
    }
    // The visible windows of process pid with that title, as xdotool names them.
    std::vector<std::string> windows(pid_t pid, const std::string& title) const {
        auto ids = run({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name",
                        "^" + title + "$"});
        std::vector<std::string> out;
        std::istringstream lines(ids.value_or(""));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }
    // Waits until process pid shows at least count windows of that title (at most 30 s); the
    // last of them, or "" when they never showed.
    std::string waitFor(pid_t pid, const std::string& title, std::size_t count = 1) const {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            auto ids = windows(pid, title);
            if (ids.size() >= count) return ids.back();
            if (std::chrono::steady_clock::now() > deadline) return {};
            std::this_thread::sleep_for(100ms);
        }
    }
    // Waits until process pid no longer shows a window of that title; false when it still does.
    bool waitGone(pid_t pid, const std::string& title) const {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!windows(pid, title).empty()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

private:
    std::optional<fs::path> server_, tool_;
    std::optional<VirtualDisplay> display_;
};

}  // namespace pellix::test::x
