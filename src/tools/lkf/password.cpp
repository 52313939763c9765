#include "password.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine.h"
#include "secure_zero.h"
#include "terminal.h"

namespace lkf {

namespace {

void say(const std::string& text) {
    std::fprintf(stderr, "lkf: %s\n", text.c_str());
}

}  // namespace

Password::~Password() {
    clear();
}

void Password::clear() {
    pellix::secureZero(bytes_, sizeof bytes_);
    size_ = 0;
}

bool Password::operator==(const Password& other) const {
    return size_ == other.size_ && std::memcmp(bytes_, other.bytes_, size_) == 0;
}

void Password::assign(std::string_view bytes, bool& tooLong) {
    clear();
    tooLong = bytes.size() > kCapacity;
    if (tooLong) return;
    std::memcpy(bytes_, bytes.data(), bytes.size());
    size_ = bytes.size();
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

bool obtainPassword(Password& out, bool fromStdin, PasswordUse use) {
    bool tooLong = false;
    if (fromStdin) {
        if (!out.readLine(STDIN_FILENO, tooLong) && !tooLong) {
            if (errno)
                say(std::string("cannot read the password from standard input: ") +
                    std::strerror(errno));
            else
                say("no password on standard input");
            return false;
        }
    } else {
        QuietTerminal tty;
        if (!tty.usable()) {
            say("there is no terminal to ask for the password; give it with --password-stdin");
            return false;
        }
        if (!tty.ask("Password: ", out, tooLong) && !tooLong) {
            say("no password given");
            return false;
        }
        if (!tooLong && use == PasswordUse::Encrypt && out.size() > 0) {
            Password again;
            bool againTooLong = false;
            bool got = tty.ask("Repeat password: ", again, againTooLong);
            if (!got || againTooLong || !(again == out)) {
                say("the passwords do not match");
                return false;
            }
        }
    }
    if (tooLong) {
        say("the password is longer than " + std::to_string(Password::kCapacity) + " bytes");
        return false;
    }
    if (out.size() == 0) {
        say("an empty password is not accepted");
        return false;
    }
    if (std::memchr(out.text(), '\0', out.size()) != nullptr) {
        say("the password holds a NUL byte, which cannot be part of a password");
        return false;
    }
    if (out.size() > pellix::kMaxPasswordBytes)
        say("warning: the password has " + std::to_string(out.size()) + " bytes; only the first " +
            std::to_string(pellix::kMaxPasswordBytes) + " count, the rest is ignored");
    if (use == PasswordUse::Encrypt && out.size() < 4)
        say("warning: PellixLock asks for passwords of 4 to 16 characters and will not take this "
            "one; only lkf can open the container");
    return true;
}

}  // namespace lkf
