// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the lkf binary as a child: with pipes for its standard streams, or on a pseudo-terminal
// of its own for the password prompt. The child always leads a new session, so a test that
// forgets --password-stdin fails instead of waiting at the developer's terminal.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lkf::test {

struct Outcome {
    int exitCode = -1;  // -signal when the child was killed
    std::string out;
    std::string err;
};

// Runs lkf with args in folder cwd, feeding input to its standard input. inChild, when given,
// runs in the child just before lkf starts, its standard streams already in place: to close
// one, point it elsewhere or set a limit. It may end the child with _exit.
Outcome runLkf(const std::vector<std::string>& args, const std::string& input,
               const std::filesystem::path& cwd, const std::function<void()>& inChild = {});

// lkf run to its end, or ended just before its k-th change to the file system (counted from 1:
// an open that may create, a rename, link, unlink, truncation or new folder) by SIGKILL, the
// call not made, as a crash or a power cut would end it.
struct EndedRun {
    bool ended = false;  // it reached change k and was killed there
    int changes = 0;     // the changes it made or reached
    int exitCode = -1;   // when it ran to its end (-signal when killed otherwise)
};
EndedRun runLkfEndingAtChange(const std::vector<std::string>& args, const std::string& input,
                              const std::filesystem::path& cwd, int change);

// lkf run to its end, with act called in this process at each of its changes to the file system
// (as above), told the change's number and system call, before the call is made: to change
// what lkf finds next. Standard output is not kept.
Outcome runLkfActingAtChanges(const std::vector<std::string>& args, const std::string& input,
                              const std::filesystem::path& cwd,
                              const std::function<void(int change, long call)>& act);
// The system call renames a file.
bool isRename(long call);

// lkf started in the background with its standard streams on /dev/null.
class Background {
  public:
    Background(const std::vector<std::string>& args, const std::string& input,
               const std::filesystem::path& cwd);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }
    bool running();  // false once it has ended
    int wait();      // exit code, or -signal
    void signal(int sig);

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// lkf on a pseudo-terminal that is its controlling terminal; stdin is /dev/null.
class TerminalSession {
  public:
    TerminalSession(const std::vector<std::string>& args, const std::filesystem::path& cwd);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Reads until the screen so far ends with text; false after a few seconds without it.
    bool waitFor(const std::string& text);
    void type(const std::string& text);
    // Reads the rest and waits for the end; exit code, or -signal.
    int finish();
    const std::string& screen() const { return screen_; }
    pid_t pid() const { return pid_; }

  private:
    bool readSome(std::chrono::milliseconds timeout);

    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
};

}  // namespace lkf::test
