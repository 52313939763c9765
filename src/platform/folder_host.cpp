// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/folder_host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "src/platform/codepage.h"
#include "src/platform/dbcs.h"
#include "src/platform/folder_lock.h"
#include "src/platform/native_fs.h"
#include "src/platform/windows_calls.h"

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

// Hidden files are those whose name starts with a dot, as on the hosts' own file systems, and
// those the system marks so where it has such a mark.
FileInfo fileInfo(std::string name, const native::Entry& e) {
    FileInfo fi;
    fi.hidden = e.hidden || (!name.empty() && name[0] == '.');
    fi.name = std::move(name);
    fi.directory = e.directory;
    fi.readOnly = e.readOnly;
    fi.system = e.system;
    fi.special = e.special;
    fi.size = e.size;
    return fi;
}

}  // namespace

bool hostInstalled() { return slot() != nullptr; }

std::uint64_t Host::tickCount() {
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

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

char driveOf(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])))
        return static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    return 0;
}

std::vector<std::string> pathComponents(std::string_view p, unsigned cp) {
    if (driveOf(p)) p.remove_prefix(2);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = dbcs::findFirstOf(cp, p, "\\/", start);
        if (end == dbcs::npos) end = p.size();
        if (end > start) parts.emplace_back(p.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// ---- FolderHost

void FolderHost::setDrive(char letter, Drive d) {
    std::lock_guard lock(mutex_);
    drives_[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] = std::move(d);
}

void FolderHost::removeDrive(char letter) {
    std::lock_guard lock(mutex_);
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    drives_.erase(letter);
    kinds_.erase(letter);
}

void FolderHost::setDriveKind(char letter, DriveKind kind) {
    std::lock_guard lock(mutex_);
    kinds_[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] = kind;
}

DriveKind FolderHost::driveKind(char letter) {
    refreshDrives();
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    {
        std::lock_guard lock(mutex_);
        if (!drives_.count(letter)) return DriveKind::None;
        if (auto it = kinds_.find(letter); it != kinds_.end()) return it->second;
    }
    // Outside the lock: a host's default may ask its devices, whose threads ask about drives.
    return defaultDriveKind(letter);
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
    for (auto& part : pathComponents(programPath, ansiCodePage())) {
        if (part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    const char sep = native::separator();
    std::string out = d->folder;
    while (out.size() > 1 && (out.back() == '/' || out.back() == sep)) out.pop_back();
    for (auto& part : parts) {
        auto name = hostName(part);
        if (!name) return std::nullopt;
        if (out.back() != '/' && out.back() != sep) out += sep;
        out += *name;
    }
    return out;
}

// Program names are bytes of the PC's code page; the folders behind the drives hold UTF-8 names.
// This pair is the only crossing between the two.
std::optional<std::string> FolderHost::hostName(std::string_view programName) {
    // Windows allows neither in a name. A listed name holds '?' where the code page has no
    // character for the host's, and must never lead to another file that has a real '?' there.
    if (programName.find_first_of("?*") != std::string_view::npos) return std::nullopt;
    auto text = codepage::toUtf8(ansiCodePage(), programName);
    if (!text.exact) return std::nullopt;  // bytes that are no text of this code page
    return std::move(text.bytes);
}

std::string FolderHost::programName(std::string_view hostName) {
    return codepage::fromUtf8(ansiCodePage(), hostName).bytes;
}

bool FolderHost::pathTooLong(std::string_view path) {
    auto hp = hostPath(path);
    return hp && native::pathTooLong(*hp);
}

std::optional<std::uint64_t> FolderHost::freeSpace(char letter) {
    auto d = drive(letter);
    if (!d || d->folder.empty() || d->unmeasurable) return std::nullopt;
    if (d->freeBytes) return d->freeBytes;
    return native::freeBytes(d->folder);
}

std::unique_ptr<HostFile> FolderHost::open(std::string_view path, unsigned flags, int& error) {
    auto hp = hostPath(path);
    if (!hp) {
        error = ENOENT;
        return nullptr;
    }
    auto file = native::openFile(*hp, flags, error);
    if (!file) return nullptr;
    return wrapFile(std::move(file), path, driveOf(path));
}

int FolderHost::remove(std::string_view path) {
    auto hp = hostPath(path);
    if (!hp) return ENOENT;
    return native::removeFile(*hp);
}

int FolderHost::rename(std::string_view from, std::string_view to) {
    auto a = hostPath(from);
    auto b = hostPath(to);
    if (!a || !b) return ENOENT;
    return native::renameNoReplace(*a, *b);
}

int FolderHost::replace(std::string_view from, std::string_view to) {
    auto a = hostPath(from);
    auto b = hostPath(to);
    if (!a || !b) return ENOENT;
    return native::replaceFile(*a, *b);
}

int FolderHost::makeDirectory(std::string_view path) {
    auto hp = hostPath(path);
    if (!hp) return ENOENT;
    return native::makeDirectory(*hp);
}

int FolderHost::removeDirectory(std::string_view path) {
    auto hp = hostPath(path);
    if (!hp) return ENOENT;
    return native::removeDirectory(*hp);
}

std::optional<FileInfo> FolderHost::info(std::string_view path) {
    auto hp = hostPath(path);
    if (!hp) return std::nullopt;
    auto e = native::stat(*hp);
    if (!e) return std::nullopt;
    auto parts = pathComponents(path, ansiCodePage());
    return fileInfo(parts.empty() ? std::string() : parts.back(), *e);
}

std::optional<FileIdentity> FolderHost::identity(std::string_view path) {
    auto hp = hostPath(path);
    if (!hp) return std::nullopt;
    return native::identity(*hp);
}

int FolderHost::syncFolder(std::string_view folder) {
    auto hp = hostPath(folder);
    if (!hp) return ENOENT;
    return native::syncFolder(*hp);
}

std::optional<std::vector<FileInfo>> FolderHost::list(std::string_view folder) {
    auto hp = hostPath(folder);
    if (!hp) return std::nullopt;
    auto entries = native::listFolder(*hp);
    if (!entries) return std::nullopt;
    std::vector<FileInfo> out;
    out.reserve(entries->size());
    for (auto& e : *entries) out.push_back(fileInfo(programName(e.name), e));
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

bool FolderHost::defaultKeyContainerExists() {
    std::lock_guard lock(mutex_);
    if (keyContainerMarker_.empty()) return keyContainerMade_;
    return native::stat(keyContainerMarker_).has_value();
}

bool FolderHost::makeDefaultKeyContainer() {
    std::lock_guard lock(mutex_);
    if (keyContainerMarker_.empty()) return keyContainerMade_ = true;
    // The folders on the way, outermost first; those that exist refuse and are passed over.
    std::vector<std::string> missing;
    for (std::string folder = native::parentOf(keyContainerMarker_);
         !native::stat(folder) && folder != native::parentOf(folder);
         folder = native::parentOf(folder))
        missing.push_back(folder);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) native::makeDirectory(*it);
    int error = 0;
    return native::openFile(keyContainerMarker_, kWrite | kCreate | kOwnerOnly, error) != nullptr;
}

void FolderHost::sleep(win::DWORD ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void FolderHost::setMutexFolder(std::string folder) {
    std::lock_guard lock(mutex_);
    mutexFolder_ = std::move(folder);
}

std::unique_ptr<HostFolderLock> FolderHost::lockFolder(std::string_view folder,
                                                      const std::string& holder,
                                                      std::string& heldBy, int& error) {
    heldBy.clear();
    std::optional<std::string> place = hostPath(folder);
    if (!place || place->empty()) {
        error = ENOENT;
        return nullptr;
    }
    std::string path = *place;
    if (path.back() != native::separator() && path.back() != '/') path += native::separator();
    path += kFolderLockName;
    return native::takeFolderLockFile(path, holder, heldBy, error);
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
    explicit LockFileMutex(std::unique_ptr<native::LockFile> file) : file_(std::move(file)) {}

private:
    std::unique_ptr<native::LockFile> file_;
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
    std::string path = folder + native::separator() + lockFileName(name);
    int e = 0;
    auto guard = native::openLockFile(path + ".guard", e);
    if (guard) e = guard->lock(true, true);
    if (e != 0) {
        error = win::errorFromErrno(e);
        return nullptr;
    }
    bool exists;
    {
        auto probe = native::openLockFile(path, e);
        if (!probe) {
            error = win::errorFromErrno(e);
            return nullptr;
        }
        e = probe->lock(true, false);
        if (e != 0 && e != EWOULDBLOCK) {
            error = win::errorFromErrno(e);
            return nullptr;
        }
        exists = e == EWOULDBLOCK;
    }
    if (!exists && !create) {
        error = win::ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    auto file = native::openLockFile(path, e);
    if (file) e = file->lock(false, true);
    if (e != 0) {
        error = win::errorFromErrno(e);
        return nullptr;
    }
    error = exists ? win::ERROR_ALREADY_EXISTS : win::ERROR_SUCCESS;
    return std::make_unique<LockFileMutex>(std::move(file));
}

}  // namespace pellix
