// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace pellix::test {

namespace {

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

struct Process::Impl {
    pid_t pid = -1;
    std::optional<int> exitCode;
};

Process::Process(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& output)
    : impl_(std::make_unique<Impl>()) {
    // Everything the child needs is made before the fork: it only calls what is safe there.
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int out = -1;
    if (!output.empty()) {
        out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) return;
    }
    impl_->pid = ::fork();
    if (impl_->pid == 0) {
        if (out >= 0 && ::dup2(out, 1) < 0) ::_exit(127);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    if (out >= 0) ::close(out);
}

Process::~Process() {
    if (started() && running()) kill();
}

bool Process::started() const { return impl_->pid > 0; }

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (!started() || impl_->exitCode) return impl_->exitCode;
    // waitpid has no timeout of its own.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(impl_->pid, &status, WNOHANG);
        if (got == impl_->pid) {
            impl_->exitCode = exitCodeOf(status);
            return impl_->exitCode;
        }
        if (got < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Process::kill() {
    if (!started() || impl_->exitCode) return;
    ::kill(impl_->pid, SIGKILL);
    // One that ended on its own in the meantime keeps its own code.
    int status = 0;
    if (::waitpid(impl_->pid, &status, 0) == impl_->pid)
        impl_->exitCode = exitCodeOf(status);
}

}  // namespace pellix::test
