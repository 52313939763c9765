#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lkf::test {

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1000;
}

// In the child: become a session of its own, go to cwd, start lkf. Never returns.
[[noreturn]] void execLkf(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    ::setsid();
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(LKF_BINARY));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(LKF_BINARY, argv.data());
    ::_exit(127);
}

void redirectToNull(int fd, int flags) {
    int n = ::open("/dev/null", flags);
    ::dup2(n, fd);
    if (n != fd) ::close(n);
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

Outcome runLkf(const std::vector<std::string>& args, const std::string& input,
               const std::filesystem::path& cwd, const std::function<void()>& inChild) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    check(
        ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0,
        "pipe");
    pid_t pid = ::fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (inChild) inChild();
        execLkf(args, cwd);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    Outcome result;
    std::size_t written = 0;
    int inFd = in[1];
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    int outFd = out[0], errFd = err[0];
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 3, 200) < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; ++k) {
            if (!fds[k].revents) continue;
            char buf[4096];
            ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                (k == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                (k == 0 ? outFd : errFd) = -1;
            }
        }
        if (inFd >= 0 && fds[2].revents) {
            ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0) ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = exitCodeOf(status);
    return result;
}

Background::Background(const std::vector<std::string>& args, const std::string& input,
                       const std::filesystem::path& cwd) {
    int in[2];
    check(::pipe2(in, O_CLOEXEC) == 0, "pipe");
    pid_ = ::fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        redirectToNull(1, O_WRONLY);
        redirectToNull(2, O_WRONLY);
        execLkf(args, cwd);
    }
    ::close(in[0]);
    ::signal(SIGPIPE, SIG_IGN);
    ssize_t ignored = ::write(in[1], input.data(), input.size());
    (void)ignored;
    ::close(in[1]);
}

Background::~Background() {
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

bool Background::running() {
    if (ended_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return !ended_;
}

int Background::wait() {
    if (!ended_) {
        ::waitpid(pid_, &status_, 0);
        ended_ = true;
    }
    return exitCodeOf(status_);
}

void Background::signal(int sig) {
    if (!ended_) ::kill(pid_, sig);
}

TerminalSession::TerminalSession(const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0, "pty");
    std::string slaveName = ::ptsname(master_);
    pid_ = ::fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        ::setsid();
        // The first terminal a session leader opens becomes its controlling terminal.
        int slave = ::open(slaveName.c_str(), O_RDWR);
        if (slave < 0) ::_exit(125);
        redirectToNull(0, O_RDONLY);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        execLkf(args, cwd);
    }
}

TerminalSession::~TerminalSession() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
}

bool TerminalSession::readSome(std::chrono::milliseconds timeout) {
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[1024];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: the child has closed the terminal
    screen_.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool TerminalSession::waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (screen_.size() >= text.size() &&
            screen_.compare(screen_.size() - text.size(), text.size(), text) == 0)
            return true;
        if (!readSome(std::chrono::milliseconds(200)) && pid_ > 0 &&
            ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
    }
    return false;
}

void TerminalSession::type(const std::string& text) {
    ssize_t ignored = ::write(master_, text.data(), text.size());
    (void)ignored;
}

int TerminalSession::finish() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline && readSome(std::chrono::milliseconds(500)))
        ;
    if (pid_ <= 0) return -1000;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    while (readSome(std::chrono::milliseconds(50)))
        ;
    return exitCodeOf(status);
}

}  // namespace lkf::test
