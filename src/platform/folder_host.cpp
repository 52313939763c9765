#include "folder_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "win.h"

namespace pellix {

namespace {

std::unique_ptr<Host>& slot() {
    static std::unique_ptr<Host> current;
    return current;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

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

std::string parentOf(const std::string& hostPath) {
    auto slash = hostPath.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return hostPath.substr(0, slash);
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

}  // namespace

Host& host() {
    if (!slot()) {
        std::fputs("PellixLock: no host installed\n", stderr);
        std::abort();
    }
    return *slot();
}

Host* installHost(std::unique_ptr<Host> next) {
    slot() = std::move(next);
    return slot().get();
}

std::unique_ptr<Host> takeHost() { return std::move(slot()); }

bool hasHost() { return slot() != nullptr; }

char driveOf(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])))
        return static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    return 0;
}

std::vector<std::string> pathComponents(std::string_view p) {
    if (driveOf(p)) p.remove_prefix(2);
    std::vector<std::string> parts;
    std::string cur;
    for (char c : p) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(std::move(cur));
    return parts;
}

// ---- FdFile

FdFile::~FdFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t FdFile::read(void* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

std::int64_t FdFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? static_cast<std::int64_t>(done) : -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t FdFile::seek(std::int64_t offset, int whence) { return ::lseek(fd_, offset, whence); }

int FdFile::sync() { return ::fsync(fd_) == 0 ? 0 : -1; }

// ---- FolderHost

void FolderHost::setDrive(char letter, Drive d) {
    std::lock_guard lock(mutex_);
    drives_[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] = std::move(d);
}

void FolderHost::removeDrive(char letter) {
    std::lock_guard lock(mutex_);
    drives_.erase(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
}

std::optional<FolderHost::Drive> FolderHost::drive(char letter) {
    std::lock_guard lock(mutex_);
    auto it = drives_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    if (it == drives_.end()) return std::nullopt;
    return it->second;
}

win::DWORD FolderHost::logicalDrives() {
    refreshDrives();
    std::lock_guard lock(mutex_);
    win::DWORD mask = 0;
    for (auto& [letter, d] : drives_)
        if (letter >= 'A' && letter <= 'Z') mask |= 1u << (letter - 'A');
    return mask;
}

std::optional<std::string> FolderHost::hostPath(std::string_view programPath) {
    char letter = driveOf(programPath);
    if (!letter) {
        if (nativePaths_ && !programPath.empty()) return std::string(programPath);
        return std::nullopt;
    }
    auto d = drive(letter);
    if (!d || d->folder.empty()) return std::nullopt;
    // Resolve "." and ".." here so that no program path can reach above its drive's root.
    std::vector<std::string> parts;
    for (auto& part : pathComponents(programPath)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out = d->folder;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    for (auto& part : parts) {
        if (out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

std::optional<std::uint64_t> FolderHost::freeSpace(char letter) {
    auto d = drive(letter);
    if (!d || d->folder.empty() || d->unmeasurable) return std::nullopt;
    if (d->freeBytes) return d->freeBytes;
    struct statvfs sv {};
    if (::statvfs(d->folder.c_str(), &sv) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
}

std::unique_ptr<HostFile> FolderHost::open(std::string_view path, unsigned flags, int& error) {
    auto hp = hostPath(path);
    if (!hp) {
        error = ENOENT;
        return nullptr;
    }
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
        if (int e = refuseReadOnlyFile(*hp)) {
            error = e;
            return nullptr;
        }
        struct stat st {};
        if ((flags & kCreate) && ::lstat(hp->c_str(), &st) != 0) {
            if (int e = refuseReadOnlyParent(*hp)) {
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
        int found = (flags & kNoFollow) ? ::lstat(hp->c_str(), &before) : ::stat(hp->c_str(), &before);
        if (found == 0 && special(before.st_mode)) {
            error = kNotAFileError;
            return nullptr;
        }
    }
    mode_t mode = (flags & kOwnerOnly) ? 0600 : 0666;
    int fd = ::open(hp->c_str(), oflags | O_NONBLOCK, mode);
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
    return wrapFile(std::make_unique<FdFile>(fd), path, driveOf(path));
}

int FolderHost::remove(std::string_view path) {
    auto hp = hostPath(path);
    if (!hp) return ENOENT;
    struct stat st {};
    if (::lstat(hp->c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (special(st.st_mode)) return kNotAFileError;
    if (!writable(st) && !S_ISLNK(st.st_mode)) return EACCES;
    if (int e = refuseReadOnlyParent(*hp)) return e;
    return ::unlink(hp->c_str()) == 0 ? 0 : errno;
}

int FolderHost::rename(std::string_view from, std::string_view to) {
    auto a = hostPath(from);
    auto b = hostPath(to);
    if (!a || !b) return ENOENT;
    if (int e = refuseReadOnlyParent(*a)) return e;
    if (int e = refuseReadOnlyParent(*b)) return e;
    if (int e = refuseSpecialEntry(*a)) return e;
    // renameat2(RENAME_NOREPLACE) is the one-step form; link+unlink stands in where the file
    // system lacks it. Across file systems the move copies.
    if (::renameat2(AT_FDCWD, a->c_str(), AT_FDCWD, b->c_str(), RENAME_NOREPLACE) == 0) return 0;
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
        if (::link(a->c_str(), b->c_str()) != 0) return errno;
        ::unlink(a->c_str());
        return 0;
    }
    if (e != EXDEV) return e;
    struct stat st {};
    if (::lstat(b->c_str(), &st) == 0) return EEXIST;
    int in = ::open(a->c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    int out = ::open(b->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
        ::unlink(b->c_str());
        return result;
    }
    ::unlink(a->c_str());
    return 0;
}

int FolderHost::replace(std::string_view from, std::string_view to) {
    auto a = hostPath(from);
    auto b = hostPath(to);
    if (!a || !b) return ENOENT;
    if (int e = refuseReadOnlyParent(*a)) return e;
    if (int e = refuseReadOnlyParent(*b)) return e;
    if (int e = refuseSpecialEntry(*a)) return e;
    struct stat st {};
    if (::lstat(b->c_str(), &st) == 0) {
        // rename(2) would put a folder in place of an empty folder; Windows replaces files only.
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (special(st.st_mode)) return kNotAFileError;
        if (!writable(st) && !S_ISLNK(st.st_mode)) return EACCES;
    }
    return ::rename(a->c_str(), b->c_str()) == 0 ? 0 : errno;
}

int FolderHost::makeDirectory(std::string_view path) {
    auto hp = hostPath(path);
    if (!hp) return ENOENT;
    if (int e = refuseReadOnlyParent(*hp)) return e;
    return ::mkdir(hp->c_str(), 0777) == 0 ? 0 : errno;
}

int FolderHost::removeDirectory(std::string_view path) {
    auto hp = hostPath(path);
    if (!hp) return ENOENT;
    return ::rmdir(hp->c_str()) == 0 ? 0 : errno;
}

std::optional<FileInfo> FolderHost::info(std::string_view path) {
    auto hp = hostPath(path);
    if (!hp) return std::nullopt;
    struct stat st {};
    if (::stat(hp->c_str(), &st) != 0) return std::nullopt;
    FileInfo fi;
    auto parts = pathComponents(path);
    fi.name = parts.empty() ? std::string() : parts.back();
    fi.directory = S_ISDIR(st.st_mode);
    fi.hidden = !fi.name.empty() && fi.name[0] == '.';
    fi.readOnly = !writable(st);
    fi.special = special(st.st_mode);
    fi.size = fi.special ? 0 : static_cast<std::uint64_t>(st.st_size);
    return fi;
}

std::optional<FileIdentity> FolderHost::identity(std::string_view path) {
    auto hp = hostPath(path);
    if (!hp) return std::nullopt;
    struct stat st {};
    if (::stat(hp->c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int FolderHost::syncFolder(std::string_view folder) {
    auto hp = hostPath(folder);
    if (!hp) return ENOENT;
    int fd = ::open(hp->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int result = 0;
    if (::fsync(fd) != 0) {
        // Some file systems take no fsync on a folder; the whole file system's flush then does.
        result = errno;
        if ((result == EINVAL || result == ENOTSUP) && ::syncfs(fd) == 0) result = 0;
    }
    ::close(fd);
    return result;
}

std::optional<std::vector<FileInfo>> FolderHost::list(std::string_view folder) {
    auto hp = hostPath(folder);
    if (!hp) return std::nullopt;
    DIR* dir = ::opendir(hp->c_str());
    if (!dir) return std::nullopt;
    std::vector<FileInfo> out;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) continue;  // dangling link
        if (special(st.st_mode)) continue;
        FileInfo fi;
        fi.name = name;
        fi.directory = S_ISDIR(st.st_mode);
        fi.hidden = name[0] == '.';
        fi.readOnly = !writable(st);
        fi.size = static_cast<std::uint64_t>(st.st_size);
        out.push_back(std::move(fi));
    }
    ::closedir(dir);
    return out;
}

std::string FolderHost::registryName(win::HKEY root, std::string_view key) {
    return std::to_string(root) + "\\" + lower(key);
}

bool FolderHost::registryKeyExists(win::HKEY root, std::string_view key) {
    std::lock_guard lock(mutex_);
    return registry_.count(registryName(root, key)) != 0;
}

std::optional<std::string> FolderHost::registryString(win::HKEY root, std::string_view key,
                                                      std::string_view value) {
    std::lock_guard lock(mutex_);
    auto k = registry_.find(registryName(root, key));
    if (k == registry_.end()) return std::nullopt;
    auto v = k->second.find(lower(value));
    if (v == k->second.end()) return std::nullopt;
    return v->second;
}

void FolderHost::setRegistryString(win::HKEY root, std::string_view key, std::string_view value,
                                   std::string_view data) {
    std::lock_guard lock(mutex_);
    registry_[registryName(root, key)][lower(value)] = std::string(data);
}

void FolderHost::addRegistryKey(win::HKEY root, std::string_view key) {
    std::lock_guard lock(mutex_);
    registry_[registryName(root, key)];
}

std::string FolderHost::currentFolder(char letter) {
    std::lock_guard lock(mutex_);
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    auto it = current_.find(letter);
    if (it != current_.end()) return it->second;
    return std::string(1, letter) + ":\\";
}

void FolderHost::setCurrentFolder(char letter, std::string_view folder) {
    std::lock_guard lock(mutex_);
    current_[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] =
        std::string(folder);
}

}  // namespace pellix

namespace pellix {

// ---- Devices, libraries, mutexes, time

std::unique_ptr<HostDevice> FolderHost::openDevice(std::string_view, win::DWORD, win::DWORD,
                                                   win::DWORD, win::DWORD& error) {
    error = win::ERROR_FILE_NOT_FOUND;
    return nullptr;
}

std::shared_ptr<HostLibrary> FolderHost::loadLibrary(std::string_view, win::DWORD& error) {
    error = win::ERROR_MOD_NOT_FOUND;
    return nullptr;
}

void FolderHost::sleep(win::DWORD ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void FolderHost::setMutexFolder(std::string folder) {
    std::lock_guard lock(mutex_);
    mutexFolder_ = std::move(folder);
}

std::unique_ptr<HostMutex> FolderHost::openMutex(std::string_view name, win::DWORD& error) {
    return namedMutex(name, false, error);
}

std::unique_ptr<HostMutex> FolderHost::createMutex(std::string_view name, win::DWORD& error) {
    return namedMutex(name, true, error);
}

namespace {

// A handle holds a shared lock on the mutex's file for as long as it is open; the lock goes with
// the descriptor, so a process that dies lets go of it.
class LockFileMutex : public HostMutex {
public:
    explicit LockFileMutex(int fd) : fd_(fd) {}
    ~LockFileMutex() override { ::close(fd_); }
    LockFileMutex(const LockFileMutex&) = delete;
    LockFileMutex& operator=(const LockFileMutex&) = delete;

private:
    int fd_;
};

class LocalMutex : public HostMutex {
public:
    using Table = std::pair<std::mutex, std::map<std::string, int>>;
    LocalMutex(std::shared_ptr<Table> table, std::string name)
        : table_(std::move(table)), name_(std::move(name)) {}
    ~LocalMutex() override {
        std::lock_guard lock(table_->first);
        if (--table_->second[name_] == 0) table_->second.erase(name_);
    }
    LocalMutex(const LocalMutex&) = delete;
    LocalMutex& operator=(const LocalMutex&) = delete;

private:
    std::shared_ptr<Table> table_;
    std::string name_;
};

// Mutex names may hold any character but the backslash; the file name keeps letters, digits and
// a few marks and writes the rest as %XX.
std::string lockFileName(std::string_view name) {
    std::string out = ".mutex-";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int flockRetrying(int fd, int op) {
    for (;;) {
        if (::flock(fd, op) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

std::unique_ptr<HostMutex> FolderHost::namedMutex(std::string_view name, bool create,
                                                  win::DWORD& error) {
    if (name.empty() || name.find('\\') != std::string_view::npos) {
        // Names with a backslash belong to object namespaces ("Global\..."), which no host here
        // has.
        error = name.empty() ? win::ERROR_INVALID_PARAMETER : win::ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    std::string folder;
    {
        std::lock_guard lock(mutex_);
        folder = mutexFolder_;
    }
    if (folder.empty()) {
        std::lock_guard lock(localMutexes_->first);
        auto& count = localMutexes_->second[std::string(name)];
        if (count == 0 && !create) {
            localMutexes_->second.erase(std::string(name));
            error = win::ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        error = count > 0 ? win::ERROR_ALREADY_EXISTS : win::ERROR_SUCCESS;
        ++count;
        return std::make_unique<LocalMutex>(localMutexes_, std::string(name));
    }

    // The mutex exists while some descriptor holds a shared lock on its file. Whether one does is
    // asked by trying for an exclusive lock; a guard file keeps two such questions (and the
    // taking of the shared lock after them) from crossing.
    std::string path = folder + "/" + lockFileName(name);
    int guard = ::open((path + ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (guard < 0) {
        error = win::errorFromErrno(errno);
        return nullptr;
    }
    if (flockRetrying(guard, LOCK_EX) != 0) {
        error = win::errorFromErrno(errno);
        ::close(guard);
        return nullptr;
    }
    auto fail = [&](int e) -> std::unique_ptr<HostMutex> {
        error = win::errorFromErrno(e);
        ::close(guard);
        return nullptr;
    };
    int probe = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (probe < 0) return fail(errno);
    bool exists;
    if (::flock(probe, LOCK_EX | LOCK_NB) == 0) {
        exists = false;
    } else if (errno == EWOULDBLOCK) {
        exists = true;
    } else {
        int e = errno;
        ::close(probe);
        return fail(e);
    }
    ::close(probe);
    if (!exists && !create) {
        ::close(guard);
        error = win::ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno);
    if (flockRetrying(fd, LOCK_SH) != 0) {
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    ::close(guard);
    error = exists ? win::ERROR_ALREADY_EXISTS : win::ERROR_SUCCESS;
    return std::make_unique<LockFileMutex>(fd);
}

}  // namespace pellix
