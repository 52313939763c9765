#pragma once
// The terminal (a console on Windows) a password is typed on, with echo off while this lives and
// put back as it was when it goes away, or when the run is interrupted meanwhile.

#include <memory>

#include "password.h"

namespace lkf {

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
