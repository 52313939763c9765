// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The terminal (a console on Windows) a password is typed on, with echo off while this lives and
// put back as it was when it goes away, or when the run is interrupted meanwhile.

#include <memory>
#include <string_view>

#include "src/tools/lkf/password.h"

namespace lkf {

// Writes text for the user (in the encoding of the user's names: the locale's, or on Windows the
// ANSI code page) to standard output (1) or standard error (2). A Windows console is given it as
// the console's own characters, whatever code page it shows; a file or a pipe gets the bytes.
// False, with errno set, when it could not be written.
bool writeText(int fd, std::string_view text);

class QuietTerminal {
  public:
    QuietTerminal();
    ~QuietTerminal();
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

    // False when there is no terminal to ask on.
    bool usable() const;
    // Shows the prompt and reads one line; as Password::readLine.
    bool ask(const char* prompt, Password& out, bool& tooLong);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lkf
