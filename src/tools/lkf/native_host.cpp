// SPDX-License-Identifier: GPL-3.0-or-later
// The host lkf installs, on every system; opening the files is the system's part (posix/,
// win32/).

#include "src/tools/lkf/native_host.h"

#include <atomic>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace lkf {

namespace {

// Every path lkf is given is a path of this machine, drive letters and drive-letter look-alikes
// ("c:notes") included, and goes to the file system exactly as typed.
class NativeHost : public pellix::FolderHost {
  public:
    NativeHost() {
        setNativePaths(true);
        describeThisMachine(*this);
    }

    // Once there, the user's key container is taken to stay for the run: every file's provider
    // asks for it, and one removed meanwhile would only be made again by the engine's second
    // try, as the first run made it.
    bool defaultKeyContainerExists() override {
        if (keyContainerSeen_.load(std::memory_order_relaxed)) return true;
        const bool exists = FolderHost::defaultKeyContainerExists();
        if (exists) keyContainerSeen_.store(true, std::memory_order_relaxed);
        return exists;
    }

    std::optional<std::string> hostPath(std::string_view path) override {
        if (path.empty()) return std::nullopt;
        return std::string(path);
    }

    std::unique_ptr<pellix::HostFile> open(std::string_view typed, unsigned flags,
                                           int& error) override {
        std::string reason;
        return openTelling(typed, flags, error, reason);
    }
    std::unique_ptr<pellix::HostFile> openTelling(std::string_view typed, unsigned flags,
                                                  int& error, std::string& reason) override {
        std::string path(typed);
        NativeOpen opened = path.empty() ? NativeOpen{nullptr, ENOENT, std::strerror(ENOENT)}
                                         : openNativeFile(path, flags);
        error = opened.file ? 0 : opened.error;
        reason = opened.file ? std::string() : std::move(opened.reason);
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

  private:
    std::atomic<bool> keyContainerSeen_{false};
};

}  // namespace

std::unique_ptr<pellix::Host> makeNativeHost() {
    return std::make_unique<NativeHost>();
}

namespace {
struct OwnFile {
    const std::string* path = nullptr;
    int descriptor = -1;
    bool fresh = true;  // not opened yet: empty as it was made
};
thread_local OwnFile ownFile;
}  // namespace

OwnOutput::OwnOutput(const std::string& path, int descriptor) {
    ownFile = {&path, descriptor};
}

OwnOutput::~OwnOutput() {
    ownFile = {};
}

int ownOutputDescriptor(const std::string& path, bool& fresh) {
    if (!ownFile.path || *ownFile.path != path) return -1;
    fresh = ownFile.fresh;
    ownFile.fresh = false;
    return ownFile.descriptor;
}

NativeOpen notRegular(pellix::native::EntryKind kind, int error) {
    return {nullptr, error, "it is " + kindOfFile(kind) + ", not a regular file"};
}

std::string kindOfFile(pellix::native::EntryKind kind) {
    using pellix::native::EntryKind;
    switch (kind) {
        case EntryKind::File:
            return "a regular file";
        case EntryKind::Folder:
            return "a folder";
        case EntryKind::Fifo:
            return "a FIFO";
        case EntryKind::CharacterDevice:
            return "a character device";
        case EntryKind::Link:
            return "a symbolic link";
        case EntryKind::Socket:
            return "a socket";
        case EntryKind::BlockDevice:
            return "a block device";
        case EntryKind::Unknown:
            break;
    }
    return "an entry of an unknown kind";
}

}  // namespace lkf
