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

FaultLog& processLog() {
    static FaultLog log;
    return log;
}

// A worker of a parallel run keeps the faults of its own file apart from the others'.
thread_local FaultLog* threadLog = nullptr;

FaultLog& faultLog() {
    return threadLog ? *threadLog : processLog();
}

void noteIn(FaultLog& log, FileFault::Step step, const std::string& path,
            const std::string& reason) {
    std::lock_guard lock(log.mutex);
    if (!log.first) log.first = FileFault{step, path, reason};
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

    int rename(std::string_view from, std::string_view to) override {
        return moveOnThisMachine(std::string(from), std::string(to), false);
    }
    int replace(std::string_view from, std::string_view to) override {
        return moveOnThisMachine(std::string(from), std::string(to), true);
    }
    int syncFolder(std::string_view folder) override {
        return syncFolderOnThisMachine(std::string(folder));
    }
};

}  // namespace

std::unique_ptr<pellix::Host> makeNativeHost() {
    return std::make_unique<NativeHost>();
}

namespace {
struct OwnFile {
    const std::string* path = nullptr;
    int descriptor = -1;
};
thread_local OwnFile ownFile;
}  // namespace

OwnOutput::OwnOutput(const std::string& path, int descriptor) {
    ownFile = {&path, descriptor};
}

OwnOutput::~OwnOutput() {
    ownFile = {};
}

int ownOutputDescriptor(const std::string& path) {
    return ownFile.path && *ownFile.path == path ? ownFile.descriptor : -1;
}

// Keeps errno as the failed call left it: the stream above reads it after we return.
void noteFileFault(FileFault::Step step, const std::string& path, const std::string& reason) {
    int saved = errno;
    noteIn(faultLog(), step, path, reason);
    errno = saved;
}

// The engine's reader and writer threads call the hook: it notes into the log of the thread
// that opened the file.
pellix::native::FailureHook faultsOf(const std::string& path) {
    FaultLog* log = &faultLog();
    return [path, log](pellix::native::FileCall call, const std::string& reason) {
        using pellix::native::FileCall;
        int saved = errno;
        noteIn(*log,
               call == FileCall::Read    ? FileFault::Step::Read
               : call == FileCall::Write ? FileFault::Step::Write
                                         : FileFault::Step::Sync,
               path, reason);
        errno = saved;
    };
}

struct ThreadFaultLog::Own {
    FaultLog log;
};

ThreadFaultLog::ThreadFaultLog() : own_(std::make_unique<Own>()) {
    threadLog = &own_->log;
}

ThreadFaultLog::~ThreadFaultLog() {
    threadLog = nullptr;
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
