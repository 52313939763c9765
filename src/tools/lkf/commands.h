// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The commands of lkf. Each returns the process's exit code: 0 done, 1 failed, 2 a command line
// that cannot be run, 3 the folder to be written is another program's for now; every failure
// has been explained on standard error.

#include <memory>
#include <string>
#include <vector>

#include "src/tools/lkf/encodings.h"
#include "src/platform/host.h"

namespace lkf {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFolderInUse = 3;

struct RunOptions {
    bool force = false;          // an existing destination may be replaced
    bool passwordStdin = false;  // the password is the first line of standard input
    bool allowShort = false;     // a container cut short is decrypted as far as it goes
    unsigned jobs = 0;           // files at a time, 0: as the cores and the memory allow
    Encodings encodings{1252, "UTF-8"};
};

// How many files of a run of files go at once: jobs when given, else one a core (or cores, when
// given), bounded by the memory at hand; never more than files, never fewer than one.
unsigned workersFor(std::size_t files, unsigned jobs, unsigned cores = 0);

// Writes all of text to standard output, or says on standard error why it could not and gives
// false: an answer that never reached its reader is a failure.
bool writeToStandardOutput(const std::string& text);

// The folder a run that writes destination writes into: destination itself when it is a folder,
// else the folder that holds it.
std::string folderWritten(const std::string& destination);
// Takes the folder's lock for the run (folder_lock.h), into lock; kExitOk, or kExitFolderInUse
// after saying who holds it. A folder without a lock to be had (missing, read-only) is no
// refusal: the run's own writes there tell what is wrong.
int holdFolder(const std::string& folder, std::unique_ptr<pellix::HostFolderLock>& lock);

int runInfo(const std::string& container, const RunOptions& opt);
// With more than one input, or a folder among the containers, destination must be a folder.
int runEncrypt(std::vector<std::string> sources, const std::string& destination,
               const RunOptions& opt);
int runDecrypt(const std::vector<std::string>& containers, const std::string& destination,
               const RunOptions& opt);
int runCheck(const std::string& container, const RunOptions& opt);
int runVerify(const std::vector<std::string>& paths, const RunOptions& opt);
int runRekey(const std::string& folder, const RunOptions& opt);

}  // namespace lkf
