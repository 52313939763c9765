// SPDX-License-Identifier: GPL-3.0-or-later
// The host lkf installs, on every system, and the faults its files note; opening the files is
// the system's part (posix/, win32/).

#include "native_host.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace lkf {

namespace {

struct FaultLog {
    std::mutex mutex;
    std::optional<FileFault> first;
};

FaultLog& faultLog() {
    static FaultLog log;
    return log;
}

// Every path lkf is given is a path of this machine, drive letters and drive-letter look-alikes
// ("c:notes") included, and goes to the file system exactly as typed.
class NativeHost : public pellix::FolderHost {
  public:
    NativeHost() {
        setNativePaths(true);
        describeThisMachine(*this);
    }

    std::optional<std::string> hostPath(std::string_view path) override {
        if (path.empty()) return std::nullopt;
        return std::string(path);
    }

    std::unique_ptr<pellix::HostFile> open(std::string_view typed, unsigned flags,
                                           int& error) override {
        std::string path(typed);
        NativeOpen opened = path.empty() ? NativeOpen{nullptr, ENOENT, std::strerror(ENOENT)}
                                         : openNativeFile(path, flags);
        error = opened.file ? 0 : opened.error;
        if (!opened.file) noteFileFault(FileFault::Step::Open, path, opened.reason);
        return std::move(opened.file);
    }
};

}  // namespace

std::unique_ptr<pellix::Host> makeNativeHost() {
    return std::make_unique<NativeHost>();
}

// Keeps errno as the failed call left it: the stream above reads it after we return.
void noteFileFault(FileFault::Step step, const std::string& path, const std::string& reason) {
    int saved = errno;
    {
        FaultLog& log = faultLog();
        std::lock_guard lock(log.mutex);
        if (!log.first) log.first = FileFault{step, path, reason};
    }
    errno = saved;
}

pellix::native::FailureHook faultsOf(const std::string& path) {
    return [path](pellix::native::FileCall call, const std::string& reason) {
        using pellix::native::FileCall;
        noteFileFault(call == FileCall::Read    ? FileFault::Step::Read
                      : call == FileCall::Write ? FileFault::Step::Write
                                                : FileFault::Step::Sync,
                      path, reason);
    };
}

std::optional<FileFault> firstFileFault() {
    FaultLog& log = faultLog();
    std::lock_guard lock(log.mutex);
    return log.first;
}

void forgetFileFaults() {
    FaultLog& log = faultLog();
    std::lock_guard lock(log.mutex);
    log.first.reset();
}

NativeOpen notRegular(mode_t mode, int error) {
    return {nullptr, error, "it is " + kindOfFile(mode) + ", not a regular file"};
}

std::string kindOfFile(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFDIR:
            return "a folder";
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        default:
            return systemKindOfFile(mode).value_or("an entry of an unknown kind");
    }
}

}  // namespace lkf
