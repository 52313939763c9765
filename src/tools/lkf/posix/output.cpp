// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/output.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "src/platform/posix/descriptor_file.h"
#include "src/tools/lkf/names.h"
#include "src/platform/native_fs.h"
#include "src/tools/lkf/progress.h"
#include "src/core/staged_output.h"
#include "src/core/wipe_content.h"

namespace lkf {

namespace {

// Outputs created and neither committed nor discarded yet. Changed by the main thread with the
// signals held, read by the handler on whichever thread takes a signal.
std::atomic<int> pendingOutputs{0};
// Set and read with the signals held or from their handler; a lock-free atomic either way.
std::atomic<void (*)()> terminalRestore{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);
// A signal that came while an output was pending. Set by the handler on whichever thread took
// the signal, read by the main thread: an atomic that needs no lock is safe for both.
std::atomic<int> deferredSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// While this thread's outputs take their names (NamingHold): the signals are held for all of
// them already, and the refusal of the folder last looked at stands for the rest.
struct Naming {
    sigset_t mask;  // put back when the hold goes
    std::optional<std::string> folder;
    int refusal = 0;
};
thread_local Naming* naming = nullptr;

// Keeps the handler away while the state is being changed.
class SignalsHeld {
  public:
    SignalsHeld() {
        if (naming) return;
        held_ = true;
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanupSignals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsHeld() {
        if (held_) sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    bool held_ = false;
    sigset_t previous_;
};

// Overwrites the whole file with zeros, up to its end as it is now, and forces that to the disk
// (core::overwriteWithZeros), through a second descriptor that the wipe closes.
void wipeContent(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    std::vector<unsigned char> block(64 * 1024);
    (void)pellix::core::overwriteWithZeros(*pellix::posix::descriptorFile(copy), block);
}

// Puts the terminal back as it was before a password was typed. Safe in a signal handler.
void restoreTerminal() {
    if (auto restore = terminalRestore.load()) restore();
}

// The folder's lock file, set once before any signal may want it.
char lockFilePath[4096];
std::atomic<bool> lockFileSet{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Ends the process by the signal, as it would have ended without our handler. The lock is still
// held: its file may go.
[[noreturn]] void endBySignal(int signal) {
    if (lockFileSet.load()) ::unlink(lockFilePath);
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // a signal whose default is not to end the process
}

// While an output is pending the engine's threads may still be writing to it: wiping it now
// would leave whatever they write after the wipe. So the signal is only noted; the engine sees
// it at its next progress report, stops its threads and fails, the run discards what is
// pending, each output wiped to its real end, and the last discard ends the process by the
// signal. Without a pending output there is nothing to clean: the terminal is put back and the
// signal ends the process.
void onInterrupt(int signal) {
    if (pendingOutputs.load() > 0) {
        int none = 0;
        deferredSignal.compare_exchange_strong(none, signal);
        return;
    }
    int savedErrno = errno;
    restoreTerminal();
    errno = savedErrno;
    endBySignal(signal);
}

// After the output is gone: a signal that came while it was pending ends the process now.
void endByDeferredSignal() {
    if (int signal = deferredSignal.load(); signal != 0) {
        progressInterrupted();
        restoreTerminal();
        endBySignal(signal);
    }
}

// Only a regular file or a link is ever replaced; the check is as late as it can be.
bool replaceable(const std::string& path) {
    int error = 0;
    const auto look = pellix::native::lookAt(path, false, error);
    return !look || look->kind == pellix::native::EntryKind::File ||
           look->kind == pellix::native::EntryKind::Link;
}

// A file without a name is named through its descriptor: straight by it where the system lets
// this process (CAP_DAC_READ_SEARCH before Linux 6.10), else through /proc/self/fd, which is
// looked for before any such file is made.
std::atomic<int> linkByDescriptor{-1};  // -1 not tried yet, 0 refused, 1 works

bool namesByDescriptor() {
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    return proc;
}

}  // namespace

NamingHold::NamingHold() {
    if (naming) return;
    auto* n = new Naming;
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &n->mask);
    naming = n;
    outermost_ = true;
}

NamingHold::~NamingHold() {
    if (!outermost_) return;
    Naming* n = naming;
    naming = nullptr;
    sigprocmask(SIG_SETMASK, &n->mask, nullptr);
    delete n;
}

std::optional<FileStamp> stampOf(const std::string& path) {
    int error = 0;
    const auto look = pellix::native::lookAt(path, false, error);
    if (!look || !(look->kind == pellix::native::EntryKind::File ||
                   look->kind == pellix::native::EntryKind::Link))
        return std::nullopt;
    return FileStamp{look->device, look->node, look->size, look->modified};
}

void installInterruptCleanup() {
    // A reader of our messages that goes away must not end a run half way, with its output
    // left behind: writes to it fail instead. So must a file-size limit: a write past it fails
    // with EFBIG like any other, and the partial output is cleaned up as after any failure.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int s : kCleanupSignals) sigaddset(&sa.sa_mask, s);
    for (int s : kCleanupSignals) {
        struct sigaction old {};
        // A signal ignored by whoever started us stays ignored (nohup).
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &sa, nullptr);
    }
}

bool interruptPending() {
    return deferredSignal.load() != 0;
}

RunHold::RunHold() {
    pendingOutputs.fetch_add(1);
}

RunHold::~RunHold() {
    if (pendingOutputs.fetch_sub(1) == 1) endByDeferredSignal();
}

void setTerminalToRestore(void (*restore)()) {
    SignalsHeld held;
    terminalRestore = restore;
}

void setFolderLockFile(const std::string& path) {
    SignalsHeld held;
    lockFileSet = false;
    if (path.empty() || path.size() >= sizeof lockFilePath) return;
    std::memcpy(lockFilePath, path.c_str(), path.size() + 1);
    lockFileSet = true;
}

void prepareProcess() {
    ::signal(SIGXFSZ, SIG_IGN);
}

std::unique_ptr<PendingOutput> PendingOutput::create(const std::string& destination,
                                                     Content content, std::string& error,
                                                     bool nameless) {
    // A file without a name is left by no signal: the system lets it go with the process.
    if (nameless && content == Content::Container && namesByDescriptor()) {
        const std::string folder = folderPart(destination);
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC,
                              0600);
        // A file system without such files (FAT, FUSE, network ones) gets a named one.
        if (fd >= 0) {
            auto out = pending(std::unique_ptr<PendingOutput>(new PendingOutput(
                destination, folder + pellix::core::lkfStagedName(), fd, content)));
            out->nameless_ = true;
            return out;
        }
    }
    // Held from the file's making until it counts as pending, so that no signal leaves it.
    SignalsHeld held;
    int fd = -1;
    // Plain content is noted before it is made, so that what a kill leaves is found again.
    std::unique_ptr<pellix::journal::Tracked> tracked;
    const pellix::core::StagedName made = pellix::core::claimStagedName(
        folderPart(destination), pellix::core::lkfStagedName,
        [&](const std::string& path) {
            auto make = [&] {
                fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                return fd < 0 ? errno : 0;
            };
            return content == Content::Plain ? plainOutputJournal().track(path, make, tracked)
                                             : make();
        },
        100);
    if (!made.ok()) {
        error = made.error == EEXIST ? "no free temporary name" : std::strerror(made.error);
        return nullptr;
    }
    auto out = pending(
        std::unique_ptr<PendingOutput>(new PendingOutput(destination, made.path, fd, content)));
    out->tracked_ = std::move(tracked);
    return out;
}

std::unique_ptr<PendingOutput> PendingOutput::pending(std::unique_ptr<PendingOutput> out) {
    struct stat st {};
    if (::fstat(out->fd_, &st) == 0) {
        out->device_ = st.st_dev;
        out->inode_ = st.st_ino;
    }
    pendingOutputs.fetch_add(1);
    return out;
}

std::uint64_t PendingOutput::size() const {
    if (completeSize_) return *completeSize_;
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

void PendingOutput::startWriteback() {
    std::uint64_t end = size();
    if (fd_ < 0 || end <= writebackFrom_) return;
    ::sync_file_range(fd_, static_cast<off64_t>(writebackFrom_),
                      static_cast<off64_t>(end - writebackFrom_), SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = end;
}

int PendingOutput::giveFirstName() {
    int refusal = 0;
    if (!naming) {
        refusal = pellix::native::folderRefusal(destination_);
    } else {
        if (std::string folder = folderPart(destination_); naming->folder != folder) {
            naming->folder = std::move(folder);
            naming->refusal = pellix::native::folderRefusal(destination_);
        }
        refusal = naming->refusal;
    }
    if (refusal) return refusal;
    if (linkByDescriptor.load() != 0) {
        if (::linkat(fd_, "", AT_FDCWD, destination_.c_str(), AT_EMPTY_PATH) == 0) {
            linkByDescriptor = 1;
            return 0;
        }
        const int e = errno;
        // ENOENT is how the system refuses it; once it has worked it means what it says.
        if (linkByDescriptor.load() == 1 || (e != ENOENT && e != EPERM)) return e;
        linkByDescriptor = 0;
    }
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    return ::linkat(AT_FDCWD, proc, AT_FDCWD, destination_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                           : errno;
}

bool PendingOutput::stillOurs() const {
    int error = 0;
    const auto look = pellix::native::lookAt(path_, false, error);
    return look && look->kind == pellix::native::EntryKind::File && look->device == device_ &&
           look->node == inode_;
}

int PendingOutput::syncContent() {
    if (fd_ < 0) return EBADF;
    if (::fsync(fd_) == 0) return 0;
    int e = errno;
    discard();
    return e;
}

int PendingOutput::takeName(bool replace, bool syncTheFolder) {
    if (fd_ < 0) return EBADF;
    // Nothing can have been put under the name of a file that has none.
    if (!nameless_ && !stillOurs()) {
        discard();
        return kTemporaryReplaced;
    }
    int e = 0;
    {
        SignalsHeld held;
        // Interrupted after the last progress report: the run ends as if the engine had seen it.
        if (interruptPending())
            e = EINTR;
        else if (nameless_)
            e = replace ? EINVAL : giveFirstName();
        else if (replace && !replaceable(destination_))
            e = EEXIST;
        else if (replace && expected_ && stampOf(destination_) != expected_)
            e = kDestinationChanged;
        else
            e = pellix::core::commitName(path_, destination_, replace).error;
        if (e == 0) {
            pendingOutputs.fetch_sub(1);
            ::close(fd_);
            fd_ = -1;
            tracked_.reset();
        }
    }
    if (e != 0) {
        discard();
        return e;
    }
    if (syncTheFolder) folderSyncError_ = syncFolder(folderPart(destination_));
    return 0;
}

void PendingOutput::discard() {
    if (fd_ < 0) return;
    int left = 0;
    {
        // The engine has returned, so its writer has ended: the file's end is where it stays.
        SignalsHeld held;
        if (content_ == Content::Plain) wipeContent(fd_);
        // Someone else's file may sit under the name now; only ours is removed. One without a
        // name goes with its descriptor.
        if (!nameless_ && stillOurs()) pellix::native::removeFile(path_);
        ::close(fd_);
        fd_ = -1;
        tracked_.reset();
        left = pendingOutputs.fetch_sub(1) - 1;
    }
    if (left == 0) endByDeferredSignal();
}

// syncfs() writes out everything the file system holds and waits for it, but not every file
// system then asks the device to empty its write cache (ext4 without a journal and FAT leave that
// to fsync): an fsync of this output does, for everything syncfs wrote. syncfs also reports a
// failed write of any file of the file system since this one was opened, ours or not. Only the
// file systems of a local disk are trusted with it: on FUSE or a network file system, syncfs may
// leave a file's content with a server that only that file's fsync asks to keep it.
bool PendingOutput::syncWithItsFileSystem() {
    struct statfs fs {};
    if (fd_ < 0 || ::fstatfs(fd_, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case MSDOS_SUPER_MAGIC:  // FAT of every size
        case EXFAT_SUPER_MAGIC:
        case TMPFS_MAGIC:  // nothing to write out
            break;
        default:
            return false;
    }
    return ::syncfs(fd_) == 0 && ::fsync(fd_) == 0;
}

}  // namespace lkf
