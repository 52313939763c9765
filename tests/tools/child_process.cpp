// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/tools/child_process.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

// In the child, first: lkf starts with the interrupt signals as a terminal's shell gives them. A
// test runner started in the background (a shell's `&` ignores SIGINT and SIGQUIT) or under nohup
// would pass its ignoring on, and lkf keeps a signal ignored that it was started with.
void interruptsAsFromATerminal() {
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) ::signal(s, SIG_DFL);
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
        interruptsAsFromATerminal();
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
        interruptsAsFromATerminal();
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
        interruptsAsFromATerminal();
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

// ---- lkf ended at a change to the file system -------------------------------------------------

namespace lkf::test {

namespace {

// The calls that change what is on the file system; opens count only when they may create.
// Syncs and writes to an open file are left out: ending a run before one of them leaves the
// same names and the same whole files as ending it before the rename that follows.
std::vector<sock_filter> changeFilter() {
    std::vector<sock_filter> f;
    auto stmt = [&](std::uint16_t code, std::uint32_t k) { f.push_back(BPF_STMT(code, k)); };
    auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t t, std::uint8_t e) {
        f.push_back(BPF_JUMP(code, k, t, e));
    };
    const std::uint32_t nr = offsetof(seccomp_data, nr);
    auto arg = [](int i) { return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * i); };
    const std::vector<long> always = {
#ifdef __NR_rename
        __NR_rename, __NR_link, __NR_unlink, __NR_mkdir, __NR_rmdir, __NR_creat, __NR_symlink,
#endif
        __NR_renameat, __NR_renameat2, __NR_linkat, __NR_unlinkat, __NR_mkdirat, __NR_symlinkat,
        __NR_truncate, __NR_ftruncate,
    };
    // [0] load nr; [1] openat?; [2] open?; then one test per call that always counts.
    stmt(BPF_LD | BPF_W | BPF_ABS, nr);
    const std::size_t tests = 2 + always.size();
    // Layout after the tests: allow, notify, openat's flags, open's flags.
    auto distance = [&](std::size_t from, std::size_t to) {
        return static_cast<std::uint8_t>(to - from - 1);
    };
    const std::size_t allowAt = 1 + tests, notifyAt = allowAt + 1, openatAt = notifyAt + 1,
                      openAt = openatAt + 4;
    jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, distance(1, openatAt), 0);
#ifdef __NR_open
    jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, distance(2, openAt), 0);
#else
    jump(BPF_JMP | BPF_JEQ | BPF_K, 0xFFFFFFFF, 0, 0);
#endif
    for (std::size_t i = 0; i < always.size(); ++i)
        jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(always[i]),
             distance(3 + i, notifyAt), 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
    // openat(dirfd, path, flags): flags are the third argument.
    stmt(BPF_LD | BPF_W | BPF_ABS, arg(2));
    jump(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    // open(path, flags): the second.
    stmt(BPF_LD | BPF_W | BPF_ABS, arg(1));
    jump(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    return f;
}

// One byte of data and room for one descriptor beside it.
struct FdMessage {
    char data = 'f';
    iovec iov{&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    FdMessage() {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage&) = delete;
    FdMessage& operator=(const FdMessage&) = delete;
};

void sendFd(int socket, int fd) {
    FdMessage m;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    if (::sendmsg(socket, &m.msg, 0) != 1) ::_exit(125);
}

int receiveFd(int socket) {
    FdMessage m;
    if (::recvmsg(socket, &m.msg, 0) != 1) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

}  // namespace

namespace {

// lkf run under the change filter; at each change, told its number (from 1) and the system call,
// stop says whether the run is to end there, by SIGKILL, the call not made. Standard error goes
// to errFd.
EndedRun runWatched(const std::vector<std::string>& args, const std::string& input,
                    const std::filesystem::path& cwd, int errFd,
                    const std::function<bool(int change, long call)>& stop) {
    int in[2], sock[2];
    check(::pipe2(in, O_CLOEXEC) == 0, "pipe");
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) == 0, "socketpair");
    check(input.size() < 4096 &&
              ::write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size()),
          "input");
    ::close(in[1]);
    const auto filter = changeFilter();
    pid_t pid = ::fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        interruptsAsFromATerminal();
        ::dup2(in[0], 0);
        redirectToNull(1, O_WRONLY);
        if (errFd >= 0)
            ::dup2(errFd, 2);
        else
            redirectToNull(2, O_WRONLY);
        sock_fprog prog{static_cast<unsigned short>(filter.size()),
                        const_cast<sock_filter*>(filter.data())};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(124);
        long listener = ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                                  SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
        if (listener < 0) ::_exit(124);
        sendFd(sock[1], static_cast<int>(listener));
        ::close(static_cast<int>(listener));
        execLkf(args, cwd);
    }
    ::close(in[0]);
    ::close(sock[1]);
    int listener = receiveFd(sock[0]);
    ::close(sock[0]);
    EndedRun run;
    if (listener < 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.exitCode = exitCodeOf(status);
        return run;
    }
    int seen = 0;
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        int ready = ::poll(&p, 1, 1000);
        if (ready > 0 && (p.revents & POLLIN)) {
            seccomp_notif req{};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) continue;
            if (stop(++seen, req.data.nr)) {
                // Never answered: the call does not happen, the process ends inside it.
                ::kill(pid, SIGKILL);
                run.ended = true;
                break;
            }
            seccomp_notif_resp resp{};
            resp.id = req.id;
            resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
            continue;
        }
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR))) break;
        int status = 0;
        if (ready == 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
            ::close(listener);
            run.exitCode = exitCodeOf(status);
            run.changes = seen;
            return run;
        }
    }
    ::close(listener);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = exitCodeOf(status);
    run.changes = seen;
    return run;
}

}  // namespace

EndedRun runLkfEndingAtChange(const std::vector<std::string>& args, const std::string& input,
                              const std::filesystem::path& cwd, int change) {
    return runWatched(args, input, cwd, -1, [change](int k, long) { return k == change; });
}

Outcome runLkfActingAtChanges(const std::vector<std::string>& args, const std::string& input,
                              const std::filesystem::path& cwd,
                              const std::function<void(int change, long call)>& act) {
    int err = ::memfd_create("lkf-stderr", MFD_CLOEXEC);
    check(err >= 0, "memfd_create");
    EndedRun run = runWatched(args, input, cwd, err, [&act](int k, long call) {
        act(k, call);
        return false;
    });
    Outcome o;
    o.exitCode = run.exitCode;
    char buf[4096];
    ssize_t n;
    ::lseek(err, 0, SEEK_SET);
    while ((n = ::read(err, buf, sizeof buf)) > 0) o.err.append(buf, static_cast<std::size_t>(n));
    ::close(err);
    return o;
}

bool isRename(long call) {
#ifdef __NR_rename
    if (call == __NR_rename) return true;
#endif
    return call == __NR_renameat || call == __NR_renameat2;
}

}  // namespace lkf::test
