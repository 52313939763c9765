// SPDX-License-Identifier: GPL-3.0-or-later
// The pending output on Windows. Ctrl-C, Ctrl-Break and closing the console window take the
// place of the signals: the console's handler runs on a thread of its own, so it notes the event
// while an output is pending, the engine stops at its next progress report, and every pending
// output is wiped and removed before the process ends as the event would have ended it.

#include "src/tools/lkf/output.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "src/platform/win32/handle_file.h"
#include "src/platform/win32/long_path.h"
#include "src/tools/lkf/names.h"
#include "src/platform/native_fs.h"
#include "src/tools/lkf/progress.h"
#include "src/core/staged_output.h"
#include "src/core/wipe_content.h"
#include "src/platform/win32/win32_error.h"

#include "src/tools/lkf/win32/windows_api.h"

namespace lkf {

namespace {

// The process's end after Ctrl-C, as the console's own handler would end it.
constexpr UINT kEndedByConsole = 0xC000013A;

struct InterruptState {
    std::mutex mutex;  // the console handler's thread and the main thread
    int outputsPending = 0;
    void (*restoreTerminal)() = nullptr;
    std::wstring lockFile;  // the held folder's lock file, "" none
};

InterruptState& interruptState() {
    static InterruptState s;
    return s;
}

// The console event that came while an output was pending, plus one (0: none).
std::atomic<DWORD> deferredEvent{0};
// Set once the pending outputs are gone, for a handler that must not return before.
HANDLE outputGone = nullptr;

// Also lets the folder's lock file go, as the end of the run would: the event ends the process.
void restoreTerminal() {
    InterruptState& s = interruptState();
    if (s.restoreTerminal) s.restoreTerminal();
    if (!s.lockFile.empty()) ::DeleteFileW(s.lockFile.c_str());
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    InterruptState& s = interruptState();
    std::unique_lock lock(s.mutex);
    if (s.outputsPending == 0) {
        restoreTerminal();
        return FALSE;  // the system's handler ends the process
    }
    DWORD none = 0;
    deferredEvent.compare_exchange_strong(none, event + 1);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // Closing the console, logging off, shutting down: the process ends as soon as this returns,
    // so it waits, within the few seconds the system grants, until the outputs have gone.
    lock.unlock();
    ::WaitForSingleObject(outputGone, 4000);
    return FALSE;
}

void endByDeferredEvent() {
    if (deferredEvent.load() != 0) {
        progressInterrupted();
        {
            std::lock_guard lock(interruptState().mutex);
            restoreTerminal();
        }
        ::SetEvent(outputGone);
        ::ExitProcess(kEndedByConsole);
    }
}

// Paths beyond MAX_PATH reach the -W calls in their long form.
using pellix::win32::systemPath;

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Overwrites the whole file with zeros, up to its end as it is now, and forces that to the disk
// (core::overwriteWithZeros), through a second handle that the wipe closes.
void wipeContent(HANDLE h) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return;
    std::vector<unsigned char> block(64 * 1024);
    (void)pellix::core::overwriteWithZeros(*pellix::win32::handleFile(copy), block);
}

bool identity(HANDLE h, std::uint64_t& volume, std::uint64_t& index) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return false;
    volume = info.dwVolumeSerialNumber;
    index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// The file may be read and written by the engine meanwhile, never renamed or deleted by anyone.
HANDLE openShared(const std::string& path, DWORD disposition) {
    return ::CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Only a file is ever replaced; a folder at the destination is left alone.
bool replaceable(const std::string& path) {
    int error = 0;
    const auto look = pellix::native::lookAt(pellix::native::fromAnsiPath(path), false, error);
    return !look || look->kind != pellix::native::EntryKind::Folder;
}

}  // namespace

// Opened for its attributes alone and shared in every way, so that the look gets in nobody's way.
std::optional<FileStamp> stampOf(const std::string& path) {
    HANDLE h = ::CreateFileW(systemPath(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(h, &info) &&
                    !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    ::CloseHandle(h);
    if (!ok) return std::nullopt;
    auto join = [](DWORD high, DWORD low) {
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    return FileStamp{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                     join(info.nFileSizeHigh, info.nFileSizeLow),
                     static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime,
                                                    info.ftLastWriteTime.dwLowDateTime))};
}

void prepareProcess() {
    // The password on standard input is the bytes it holds, without the text mode's changes.
    ::_setmode(0, _O_BINARY);
}

void installInterruptCleanup() {
    outputGone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool interruptPending() {
    return deferredEvent.load() != 0;
}

RunHold::RunHold() {
    InterruptState& s = interruptState();
    std::lock_guard lock(s.mutex);
    ++s.outputsPending;
}

RunHold::~RunHold() {
    int left = 0;
    {
        InterruptState& s = interruptState();
        std::lock_guard lock(s.mutex);
        left = --s.outputsPending;
    }
    if (left == 0) endByDeferredEvent();
}

void setTerminalToRestore(void (*restore)()) {
    InterruptState& s = interruptState();
    std::lock_guard lock(s.mutex);
    s.restoreTerminal = restore;
}

void setFolderLockFile(const std::string& path) {
    std::wstring wide;
    if (!path.empty()) {
        const int size = static_cast<int>(path.size());
        int n = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), size, nullptr, 0);
        wide.assign(static_cast<std::size_t>(n), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, path.data(), size, wide.data(), n);
    }
    InterruptState& s = interruptState();
    std::lock_guard lock(s.mutex);
    s.lockFile = std::move(wide);
}

// Each name takes the interrupt state's lock on its own; nothing is held for a batch's names.
NamingHold::NamingHold() {}
NamingHold::~NamingHold() {}

// Windows makes no file without a name: every output is staged under one.
std::unique_ptr<PendingOutput> PendingOutput::create(const std::string& destination,
                                                     Content content, std::string& error, bool) {
    InterruptState& s = interruptState();
    // Held from the file's making until it counts as pending, so that no event leaves it.
    std::lock_guard lock(s.mutex);
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD refusal = 0;
    const pellix::core::StagedName made = pellix::core::claimStagedName(
        folderPart(destination), pellix::core::lkfStagedName,
        [&](const std::string& path) {
            h = openShared(path, CREATE_NEW);
            if (h != INVALID_HANDLE_VALUE) return 0;
            refusal = ::GetLastError();
            return refusal == ERROR_FILE_EXISTS || refusal == ERROR_ALREADY_EXISTS
                       ? EEXIST
                       : pellix::win32::errnoFromError(refusal);
        },
        100);
    if (!made.ok()) {
        error = made.error == EEXIST && (refusal == ERROR_FILE_EXISTS ||
                                         refusal == ERROR_ALREADY_EXISTS)
                    ? "no free temporary name"
                    : pellix::win32::errorText(refusal);
        return nullptr;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        pellix::native::removeFile(pellix::native::fromAnsiPath(made.path));
        error = "no descriptor for the temporary file";
        return nullptr;
    }
    std::unique_ptr<PendingOutput> out(new PendingOutput(destination, made.path, fd, content));
    identity(h, out->device_, out->inode_);
    ++s.outputsPending;
    return out;
}

std::uint64_t PendingOutput::size() const {
    if (completeSize_) return *completeSize_;
    LARGE_INTEGER size{};
    if (fd_ < 0 || !::GetFileSizeEx(handleOf(fd_), &size)) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Windows writes back on its own; FlushFileBuffers at the commit waits for what is left.
void PendingOutput::startWriteback() {}

// The handle is held without sharing deletion, so nobody can rename or remove the file under
// its name while it is open: the file at the name is the one created.
bool PendingOutput::stillOurs() const {
    return fd_ >= 0;
}

int PendingOutput::syncContent() {
    if (fd_ < 0) return EBADF;
    if (::FlushFileBuffers(handleOf(fd_))) return 0;
    int e = pellix::win32::lastErrno();
    discard();
    return e;
}

// Windows syncs a whole volume only through a handle to the volume itself, which takes an
// administrator: each output of a batch is synced on its own.
bool PendingOutput::syncWithItsFileSystem() {
    return false;
}

int PendingOutput::takeName(bool replace, bool) {
    if (fd_ < 0) return EBADF;
    int e = 0;
    {
        InterruptState& s = interruptState();
        std::lock_guard lock(s.mutex);
        // Interrupted after the last progress report: the run ends as if the engine had seen it.
        if (interruptPending()) {
            e = EINTR;
        } else if (replace && !replaceable(destination_)) {
            e = EEXIST;
        } else if (replace && expected_ && stampOf(destination_) != expected_) {
            e = kDestinationChanged;
        } else {
            // The file must be closed to be moved; the name is then checked to lead to the
            // same file again should the move fail and the file have to be wiped.
            ::_close(fd_);
            fd_ = -1;
            e = pellix::core::commitName(path_, destination_, replace).error;
            if (e == 0) {
                --s.outputsPending;
                return 0;
            }
            HANDLE h = openShared(path_, OPEN_EXISTING);
            std::uint64_t volume = 0, index = 0;
            if (h != INVALID_HANDLE_VALUE && identity(h, volume, index) && volume == device_ &&
                index == inode_) {
                fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
            } else {
                if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
                --s.outputsPending;
                return e;
            }
        }
    }
    discard();
    return e;
}

void PendingOutput::discard() {
    if (fd_ < 0) return;
    int left = 0;
    {
        // The engine has returned, so its writer has ended: the file's end is where it stays.
        InterruptState& s = interruptState();
        std::lock_guard lock(s.mutex);
        if (content_ == Content::Plain) wipeContent(handleOf(fd_));
        ::_close(fd_);
        fd_ = -1;
        pellix::native::removeFile(pellix::native::fromAnsiPath(path_));
        left = --s.outputsPending;
    }
    if (left == 0) endByDeferredEvent();
}

}  // namespace lkf
