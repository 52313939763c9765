#pragma once
// The four commands of lkf. Each returns the process's exit code: 0 done, 1 failed; every
// failure has been explained on standard error.

#include <string>

namespace lkf {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct RunOptions {
    bool force = false;          // an existing destination may be replaced
    bool passwordStdin = false;  // the password is the first line of standard input
    bool allowShort = false;     // a container cut short is decrypted as far as it goes
};

// Writes all of text to standard output, or says on standard error why it could not and gives
// false: an answer that never reached its reader is a failure.
bool writeToStandardOutput(const std::string& text);

int runInfo(const std::string& container);
int runEncrypt(const std::string& source, const std::string& destination, const RunOptions& opt);
int runDecrypt(const std::string& container, const std::string& destination, const RunOptions& opt);
int runCheck(const std::string& container, const RunOptions& opt);

}  // namespace lkf
