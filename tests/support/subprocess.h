// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Another program run as a process of its own, for tests of what two processes do to each other
// (a second copy of the program while the first runs). Not named process.h: the C run-time of
// Windows has one, which its threads header includes.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellix::test {

class Process {
public:
    // The exit code of a process ended by kill(), on every system: what a shell shows for one
    // ended by SIGKILL.
    static constexpr int kKilled = 128 + 9;

    // Starts program with args (UTF-8, the program's own name not among them). With an output
    // file, the program's standard output goes there, the file made or emptied first.
    Process(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& output = {});
    // One still running is killed: a failed test leaves nothing behind.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const;
    // The exit code once the process has ended, waiting at most timeout; nothing while it runs.
    // A POSIX process ended by a signal gives 128 + the signal.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running() { return !wait(std::chrono::milliseconds(0)); }
    // Ends it at once, without its say; returns once it has ended.
    void kill();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pellix::test
