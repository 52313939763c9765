// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The password, typed at the terminal without echo or taken from the first line of standard
// input. Its bytes are cleared when it goes away.

#include <cstddef>
#include <string_view>

namespace lkf {

class Password {
  public:
    static constexpr std::size_t kCapacity = 4096;

    Password() = default;
    ~Password();
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    const char* text() const { return bytes_; }
    std::size_t size() const { return size_; }
    bool operator==(const Password& other) const;

    // Reads one line (without its line end) from fd; false at end of input before any byte,
    // or when the read failed, with errno then set (0 at a plain end of input). Lines past
    // kCapacity bytes set tooLong.
    bool readLine(int fd, bool& tooLong);
    // Takes bytes in place of what it held (the password in another encoding).
    void assign(const char* bytes, std::size_t size);
    void clear();

  private:
    char bytes_[kCapacity + 1] = {};
    std::size_t size_ = 0;
};

enum class PasswordUse { Encrypt, Open };

// How the terminal asks, and how messages name the password.
struct PasswordPrompts {
    const char* prompt = "Password: ";
    const char* repeat = "Repeat password: ";
    const char* what = "password";  // "the new password"
};

// Reads the password as typed, asking twice for encryption when it comes from the terminal, and
// says on standard error what is wrong with it. From standard input each call takes the next
// line. False when there is no usable password.
bool obtainPassword(Password& out, bool fromStdin, PasswordUse use,
                    const PasswordPrompts& prompts = {});

}  // namespace lkf
