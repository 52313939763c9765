// SPDX-License-Identifier: GPL-3.0-or-later
// The file system of a POSIX machine under the folder host.

#include "src/platform/native_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "src/platform/posix/descriptor_file.h"

namespace pellix::native {

namespace {

bool writable(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

// FIFOs, sockets and device nodes: an open of one may wait for ever or act on a device, and a
// write to one never lands in a file. Links are not special by themselves.
bool special(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode); }

// kNotAFileError when the entry at hostPath itself (not what a link there leads to) is special.
int refuseSpecialEntry(const std::string& hostPath) {
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) == 0 && special(st.st_mode)) return kNotAFileError;
    return 0;
}

// Windows refuses to write into read-only files for every user; root on Linux would not be
// stopped by the mode bits, so the layer checks them itself.
int refuseReadOnlyFile(const std::string& hostPath) {
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !writable(st)) return EACCES;
    return 0;
}

int refuseReadOnlyParent(const std::string& hostPath) {
    struct stat st {};
    if (::stat(parentOf(hostPath).c_str(), &st) == 0 && !writable(st)) return EACCES;
    return 0;
}

Entry entryOf(const struct stat& st) {
    Entry e;
    e.directory = S_ISDIR(st.st_mode);
    e.readOnly = !writable(st);
    e.special = special(st.st_mode);
    e.size = e.special ? 0 : static_cast<std::uint64_t>(st.st_size);
    return e;
}

class FlockFile : public LockFile {
public:
    explicit FlockFile(int fd) : fd_(fd) {}
    ~FlockFile() override { ::close(fd_); }
    FlockFile(const FlockFile&) = delete;
    FlockFile& operator=(const FlockFile&) = delete;

    int lock(bool exclusive, bool wait) override {
        int op = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
        for (;;) {
            if (::flock(fd_, op) == 0) return 0;
            if (errno == EINTR) continue;
            return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
        }
    }

private:
    int fd_;
};

}  // namespace

std::string fromAnsiPath(const std::string& ansiPath) { return ansiPath; }

char separator() { return '/'; }

std::string parentOf(const std::string& hostPath) {
    auto slash = hostPath.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return hostPath.substr(0, slash);
}

bool pathTooLong(const std::string& hostPath) {
    if (hostPath.size() >= PATH_MAX) return true;
    std::size_t run = 0;
    for (char c : hostPath) {
        run = c == '/' ? 0 : run + 1;
        if (run > NAME_MAX) return true;
    }
    return false;
}

std::unique_ptr<HostFile> openFile(const std::string& hostPath, unsigned flags, int& error) {
    int oflags = O_CLOEXEC;
    if ((flags & kRead) && (flags & kWrite))
        oflags |= O_RDWR;
    else if (flags & kWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & kCreate) oflags |= O_CREAT;
    if (flags & kTruncate) oflags |= O_TRUNC;
    if (flags & kExclusive) oflags |= O_EXCL;
    if (flags & kNoFollow) oflags |= O_NOFOLLOW;
    if (flags & kWrite) {
        if (int e = refuseReadOnlyFile(hostPath)) {
            error = e;
            return nullptr;
        }
        struct stat st {};
        if ((flags & kCreate) && ::lstat(hostPath.c_str(), &st) != 0) {
            if (int e = refuseReadOnlyParent(hostPath)) {
                error = e;
                return nullptr;
            }
        }
    }
    // The type is looked at before the open, which must not wait on a FIFO or wake a device; the
    // open itself does not block either, for what may have taken the name in between, and the
    // descriptor is looked at again.
    {
        struct stat before {};
        int found = (flags & kNoFollow) ? ::lstat(hostPath.c_str(), &before)
                                        : ::stat(hostPath.c_str(), &before);
        if (found == 0 && special(before.st_mode)) {
            error = kNotAFileError;
            return nullptr;
        }
    }
    mode_t mode = (flags & kOwnerOnly) ? 0600 : 0666;
    int fd = ::open(hostPath.c_str(), oflags | O_NONBLOCK, mode);
    if (fd < 0) {
        error = errno == ENXIO ? kNotAFileError : errno;  // a FIFO without a reader
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        // Windows cannot open a folder as a file.
        ::close(fd);
        error = S_ISDIR(st.st_mode) ? EISDIR : kNotAFileError;
        return nullptr;
    }
    if (int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    error = 0;
    return posix::descriptorFile(fd);
}

int removeFile(const std::string& hostPath) {
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (special(st.st_mode)) return kNotAFileError;
    if (!writable(st) && !S_ISLNK(st.st_mode)) return EACCES;
    if (int e = refuseReadOnlyParent(hostPath)) return e;
    return ::unlink(hostPath.c_str()) == 0 ? 0 : errno;
}

int renameNoReplace(const std::string& a, const std::string& b) {
    if (int e = refuseReadOnlyParent(a)) return e;
    // A move within one folder looks at it once: a run of many files moves each of them so.
    if (parentOf(a) != parentOf(b))
        if (int e = refuseReadOnlyParent(b)) return e;
    if (int e = refuseSpecialEntry(a)) return e;
    // renameat2(RENAME_NOREPLACE) is the one-step form. Where the file system lacks it, a hard
    // link does the same; where it has neither (FAT, some FUSE and network file systems), a look
    // just before a plain rename is all there is. Across file systems the move copies.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int e = errno;
    if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
        if (::link(a.c_str(), b.c_str()) == 0) {
            ::unlink(a.c_str());
            return 0;
        }
        e = errno;
        if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS) return e;
        struct stat there {};
        if (::lstat(b.c_str(), &there) == 0) return EEXIST;
        return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
    }
    if (e != EXDEV) return e;
    struct stat st {};
    if (::lstat(b.c_str(), &st) == 0) return EEXIST;
    int in = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    int out = ::open(b.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        e = errno;
        ::close(in);
        return e;
    }
    std::vector<char> buf(1 << 16);
    int result = 0;
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0 || ::write(out, buf.data(), static_cast<std::size_t>(n)) != n) {
            result = errno ? errno : EIO;
            break;
        }
    }
    if (result == 0 && ::fsync(out) != 0) result = errno;
    ::close(in);
    if (::close(out) != 0 && result == 0) result = errno;
    if (result != 0) {
        ::unlink(b.c_str());
        return result;
    }
    ::unlink(a.c_str());
    return 0;
}

std::optional<std::unordered_set<std::string>> namesOfFolder(const std::string& hostPath,
                                                             std::size_t limit) {
    if (::access(hostPath.c_str(), X_OK) != 0) return std::nullopt;
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct statfs fs {};
    bool bytesAlone = false;
    if (::fstatfs(fd, &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
            // Where a folder may fold case, this one must not.
            case EXT4_SUPER_MAGIC:
            case TMPFS_MAGIC:
            case F2FS_SUPER_MAGIC: {
                int flags = 0;
                bytesAlone = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && !(flags & FS_CASEFOLD_FL);
                break;
            }
            case BTRFS_SUPER_MAGIC:
                bytesAlone = true;
                break;
            default:  // FAT, exFAT and NTFS fold case; XFS may; FUSE and network ones may do anything
                break;
        }
    }
    DIR* dir = bytesAlone ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::unordered_set<std::string> names;
    errno = 0;
    bool whole = true;
    while (const dirent* e = ::readdir(dir)) {
        if (names.size() >= limit) {
            whole = false;
            break;
        }
        names.emplace(e->d_name);
    }
    if (errno != 0) whole = false;
    ::closedir(dir);
    if (!whole) return std::nullopt;
    return names;
}

int folderRefusal(const std::string& hostPath) {
    return refuseReadOnlyParent(hostPath);
}

int replaceFile(const std::string& a, const std::string& b) {
    if (int e = refuseReadOnlyParent(a)) return e;
    if (int e = refuseReadOnlyParent(b)) return e;
    if (int e = refuseSpecialEntry(a)) return e;
    struct stat st {};
    if (::lstat(b.c_str(), &st) == 0) {
        // rename(2) would put a folder in place of an empty folder; Windows replaces files only.
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (special(st.st_mode)) return kNotAFileError;
        if (!writable(st) && !S_ISLNK(st.st_mode)) return EACCES;
    }
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
}

int makeDirectory(const std::string& hostPath) {
    if (int e = refuseReadOnlyParent(hostPath)) return e;
    return ::mkdir(hostPath.c_str(), 0777) == 0 ? 0 : errno;
}

int removeDirectory(const std::string& hostPath) {
    return ::rmdir(hostPath.c_str()) == 0 ? 0 : errno;
}

std::optional<Entry> stat(const std::string& hostPath) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0) return std::nullopt;
    return entryOf(st);
}

std::optional<Look> lookAt(const std::string& hostPath, bool followLinks, int& error) {
    struct stat st {};
    if ((followLinks ? ::stat(hostPath.c_str(), &st) : ::lstat(hostPath.c_str(), &st)) != 0) {
        error = errno;
        return std::nullopt;
    }
    error = 0;
    Look look;
    switch (st.st_mode & S_IFMT) {
        case S_IFREG: look.kind = EntryKind::File; break;
        case S_IFDIR: look.kind = EntryKind::Folder; break;
        case S_IFLNK: look.kind = EntryKind::Link; break;
        case S_IFIFO: look.kind = EntryKind::Fifo; break;
        case S_IFSOCK: look.kind = EntryKind::Socket; break;
        case S_IFCHR: look.kind = EntryKind::CharacterDevice; break;
        case S_IFBLK: look.kind = EntryKind::BlockDevice; break;
        default: break;
    }
    look.size = static_cast<std::uint64_t>(st.st_size);
    look.device = static_cast<std::uint64_t>(st.st_dev);
    look.node = static_cast<std::uint64_t>(st.st_ino);
    look.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return look;
}

std::size_t longestNameIn(const std::string& hostFolder) {
    const long limit = ::pathconf(hostFolder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

std::optional<std::vector<Entry>> listFolder(const std::string& hostPath) {
    DIR* dir = ::opendir(hostPath.c_str());
    if (!dir) return std::nullopt;
    std::vector<Entry> out;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) continue;  // dangling link
        Entry entry = entryOf(st);
        if (entry.special) continue;
        entry.name = std::move(name);
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    return out;
}

std::optional<FileIdentity> identity(const std::string& hostPath) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int syncFolder(const std::string& hostPath) {
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int result = 0;
    if (::fsync(fd) != 0) {
        // Some file systems take no fsync on a folder; the whole file system's flush then does,
        // and one that has no flush at all has nothing to force.
        result = errno;
        if (result == EINVAL || result == EOPNOTSUPP || result == ENOTSUP) {
            result = ::syncfs(fd) == 0 ? 0 : errno;
            if (result == EINVAL || result == ENOSYS) result = 0;
        }
    }
    ::close(fd);
    return result;
}

std::optional<std::uint64_t> freeBytes(const std::string& hostPath) {
    struct statvfs sv {};
    if (::statvfs(hostPath.c_str(), &sv) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
}

std::unique_ptr<LockFile> openLockFile(const std::string& hostPath, int& error) {
    int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::make_unique<FlockFile>(fd);
}

namespace {

// Far more than any holder's lines.
constexpr std::size_t kLongestLockText = 1024;

std::string lockText(int fd) {
    std::string text(kLongestLockText, '\0');
    ssize_t n;
    do {
        n = ::pread(fd, text.data(), text.size(), 0);
    } while (n < 0 && errno == EINTR);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class HeldFolderLock : public HostFolderLock {
public:
    HeldFolderLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    // The name goes while the lock is still held: a writer waiting on this file then finds it
    // gone from the folder once it gets the lock, and starts again with a file of its own.
    ~HeldFolderLock() override {
        struct stat mine {}, there {};
        if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &there) == 0 &&
            sameFile(mine, there))
            ::unlink(path_.c_str());
        ::close(fd_);
    }
    HeldFolderLock(const HeldFolderLock&) = delete;
    HeldFolderLock& operator=(const HeldFolderLock&) = delete;

private:
    std::string path_;
    int fd_;
};

// The lock file, made when missing; a folder the user may not write may still hold one to read
// and lock. 0 or errno.
int openFolderLock(const std::string& path, int& fd) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0) return errno == ELOOP ? kNotAFileError : errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return kNotAFileError;
    }
    return 0;
}

}  // namespace

std::unique_ptr<HostFolderLock> takeFolderLockFile(const std::string& hostPath,
                                                   const std::string& holder, std::string& heldBy,
                                                   int& error) {
    heldBy.clear();
    const std::string title = holder.substr(0, holder.find('\n'));
    // Each round that finds the file gone under it follows a writer that has just let go.
    for (int round = 0; round < 16; ++round) {
        int fd = -1;
        if ((error = openFolderLock(hostPath, fd)) != 0) return nullptr;
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        } while (locked == EINTR);
        if (locked != 0) {
            if (locked == EWOULDBLOCK) heldBy = lockText(fd);
            ::close(fd);
            error = locked;
            return nullptr;
        }
        struct stat mine {}, there {};
        if (::fstat(fd, &mine) != 0 || ::lstat(hostPath.c_str(), &there) != 0 ||
            !sameFile(mine, there)) {
            ::close(fd);
            continue;
        }
        const std::string found = lockText(fd);
        if (!found.empty() && found.compare(0, title.size(), title) != 0) {
            ::close(fd);
            error = EEXIST;
            return nullptr;
        }
        // A lock file opened for reading only still locks; it just cannot say who holds it.
        if (::ftruncate(fd, 0) == 0) {
            ssize_t written = ::pwrite(fd, holder.data(), holder.size(), 0);
            (void)written;
        }
        error = 0;
        return std::make_unique<HeldFolderLock>(hostPath, fd);
    }
    error = EWOULDBLOCK;
    return nullptr;
}

std::uint64_t processId() { return static_cast<std::uint64_t>(::getpid()); }

std::string userKeyContainerMarker() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        return "";  // nowhere of the user's own: remembered while the process lives
    return base + "/pellixlock/default-key-container";
}

}  // namespace pellix::native
