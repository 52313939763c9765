// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/tools/lkf/output.h"

namespace lkf {

namespace {

// Where the interrupt cleanup finds the terminal: plain storage a signal handler can read.
int savedFd = -1;
struct termios savedTty {};

}  // namespace

bool writeText(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

void putBack() {
    ::tcsetattr(savedFd, TCSAFLUSH, &savedTty);
    static const char newline = '\n';
    ssize_t ignored = ::write(savedFd, &newline, 1);
    (void)ignored;
}

void writeAll(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

// The controlling terminal, wherever standard input comes from.
struct QuietTerminal::State {
    int fd = -1;
    struct termios saved {};
};

QuietTerminal::QuietTerminal() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s.fd < 0) return;
    if (::tcgetattr(s.fd, &s.saved) != 0) {
        ::close(s.fd);
        s.fd = -1;
        return;
    }
    savedFd = s.fd;
    savedTty = s.saved;
    setTerminalToRestore(putBack);
    struct termios quiet = s.saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(s.fd, TCSAFLUSH, &quiet);
}

QuietTerminal::~QuietTerminal() {
    State& s = *state_;
    if (s.fd < 0) return;
    ::tcsetattr(s.fd, TCSAFLUSH, &s.saved);
    setTerminalToRestore(nullptr);
    ::close(s.fd);
}

bool QuietTerminal::usable() const {
    return state_->fd >= 0;
}

bool QuietTerminal::ask(const char* prompt, Password& out, bool& tooLong) {
    writeAll(state_->fd, prompt);
    return out.readLine(state_->fd, tooLong);
}

}  // namespace lkf
