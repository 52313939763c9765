// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/password.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "src/platform/secure_zero.h"
#include "src/tools/lkf/terminal.h"

namespace lkf {

namespace {

void say(const std::string& text) {
    writeText(2, "lkf: " + text + "\n");
}

}  // namespace

Password::~Password() {
    clear();
}

void Password::clear() {
    pellix::secureZero(bytes_, sizeof bytes_);
    size_ = 0;
}

void Password::assign(const char* bytes, std::size_t size) {
    clear();
    if (size > kCapacity) size = kCapacity;
    std::memcpy(bytes_, bytes, size);
    size_ = size;
}

bool Password::operator==(const Password& other) const {
    return size_ == other.size_ && std::memcmp(bytes_, other.bytes_, size_) == 0;
}

bool Password::readLine(int fd, bool& tooLong) {
    clear();
    tooLong = false;
    bool any = false;
    int failure = 0;
    // One byte at a time, so that nothing after the line is taken from a shared input.
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        if (size_ < kCapacity)
            bytes_[size_++] = c;
        else
            tooLong = true;
    }
    if (size_ > 0 && bytes_[size_ - 1] == '\r') bytes_[--size_] = '\0';
    if (tooLong) clear();
    if (failure) {
        clear();
        errno = failure;
        return false;
    }
    errno = 0;
    return any;
}

bool obtainPassword(Password& out, bool fromStdin, PasswordUse use,
                    const PasswordPrompts& prompts) {
    const std::string what = prompts.what;
    bool tooLong = false;
    if (fromStdin) {
        if (!out.readLine(STDIN_FILENO, tooLong) && !tooLong) {
            if (errno)
                say("cannot read the " + what + " from standard input: " + std::strerror(errno));
            else
                say("no " + what + " on standard input");
            return false;
        }
    } else {
        QuietTerminal tty;
        if (!tty.usable()) {
            say("there is no terminal to ask for the " + what + "; give it with --password-stdin");
            return false;
        }
        if (!tty.ask(prompts.prompt, out, tooLong) && !tooLong) {
            say("no " + what + " given");
            return false;
        }
        if (!tooLong && use == PasswordUse::Encrypt && out.size() > 0) {
            Password again;
            bool againTooLong = false;
            bool got = tty.ask(prompts.repeat, again, againTooLong);
            if (!got || againTooLong || !(again == out)) {
                say("the " + what + "s do not match");
                return false;
            }
        }
    }
    if (tooLong) {
        say("the " + what + " is longer than " + std::to_string(Password::kCapacity) + " bytes");
        return false;
    }
    if (out.size() == 0) {
        say("an empty " + what + " is not accepted");
        return false;
    }
    if (std::memchr(out.text(), '\0', out.size()) != nullptr) {
        say("the " + what + " holds a NUL byte, which cannot be part of a password");
        return false;
    }
    return true;
}

}  // namespace lkf
