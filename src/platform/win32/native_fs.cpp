// SPDX-License-Identifier: GPL-3.0-or-later
// The file system of Windows under the folder host. Host paths are UTF-8 text, as on every
// system, so the calls are the -W ones: a program name in the ANSI code page reaches them through
// the same table the -A calls would use (the folder host converts it), and a name the code page
// cannot hold still has a host path.

#include "src/platform/native_fs.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include "src/platform/win32/handle_file.h"
#include "src/platform/win32/long_path.h"
#include "src/platform/win32/win32_error.h"

// Last: the system header's macros (TRUE, ERROR_SUCCESS, ...) would spoil the program's own
// constants of the same names in the headers above.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace pellix::native {

namespace {

using win32::lastErrno;

std::wstring utf16(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

// What the -W calls are given: the long form once the path is beyond MAX_PATH.
std::wstring wide(const std::string& text) { return win32::systemPath(utf16(text)); }

std::string utf8(const wchar_t* text) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();  // the terminator
    return out;
}

DWORD attributesOf(const std::string& path) { return ::GetFileAttributesW(wide(path).c_str()); }

class RangeLockFile : public LockFile {
public:
    explicit RangeLockFile(HANDLE h) : h_(h) {}
    ~RangeLockFile() override { ::CloseHandle(h_); }  // the system lets go of the lock with it
    RangeLockFile(const RangeLockFile&) = delete;
    RangeLockFile& operator=(const RangeLockFile&) = delete;

    int lock(bool exclusive, bool wait) override {
        OVERLAPPED at{};
        DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
        if (::LockFileEx(h_, flags, 0, 1, 0, &at)) return 0;
        DWORD e = ::GetLastError();
        if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return EWOULDBLOCK;
        return win32::errnoFromError(e);
    }

private:
    HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isFolder(const std::string& path) {
    DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Windows refuses to write, replace or delete a read-only file; said here as well, since Wine
// run by root lets the write through.
bool isReadOnlyFile(const std::string& path) {
    DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) &&
           (a & FILE_ATTRIBUTE_READONLY);
}

Entry entryOf(DWORD attributes, DWORD sizeHigh, DWORD sizeLow) {
    Entry e;
    e.directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
    e.readOnly = attributes & FILE_ATTRIBUTE_READONLY;
    e.hidden = attributes & FILE_ATTRIBUTE_HIDDEN;
    e.system = attributes & FILE_ATTRIBUTE_SYSTEM;
    e.size = e.directory ? 0 : (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    return e;
}

std::string withSlash(std::string folder) {
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    return folder;
}

}  // namespace

std::string fromAnsiPath(const std::string& ansiPath) {
    if (ansiPath.empty()) return {};
    const int size = static_cast<int>(ansiPath.size());
    int n = ::MultiByteToWideChar(CP_ACP, 0, ansiPath.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, ansiPath.data(), size, text.data(), n);
    return utf8(text.c_str());
}

char separator() { return '\\'; }

bool pathTooLong(const std::string& hostPath) { return win32::pathTooLong(utf16(hostPath)); }

std::string parentOf(const std::string& hostPath) {
    auto cut = hostPath.find_last_of("\\/");
    if (cut == std::string::npos) {
        // "C:name" lies in the drive's current folder.
        if (hostPath.size() >= 2 && hostPath[1] == ':') return hostPath.substr(0, 2);
        return ".";
    }
    if (cut == 0 || (cut == 2 && hostPath[1] == ':')) return hostPath.substr(0, cut + 1);
    return hostPath.substr(0, cut);
}

std::unique_ptr<HostFile> openFile(const std::string& hostPath, unsigned flags, int& error) {
    // OPEN_ALWAYS for kCreate: emptied below, once the file is known to be no link.
    const auto [access, disposition] = win32::openMode(flags);
    // Files are private to their owner through the folder's inherited rights (the user's
    // profile); kOwnerOnly asks for nothing more here.
    if ((flags & kWrite) && isReadOnlyFile(hostPath)) {
        error = EACCES;
        return nullptr;
    }
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (flags & kNoFollow) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = ::CreateFileW(wide(hostPath).c_str(), access, kShareAll, nullptr, disposition,
                             attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Windows answers "access denied" for a folder; the layer says what it is.
        error = isFolder(hostPath) ? EISDIR : lastErrno();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info)) {
        if ((flags & kNoFollow) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            // A link planted at the name is never written through.
            ::CloseHandle(h);
            error = ELOOP;
            return nullptr;
        }
    }
    if ((flags & kTruncate) && (flags & kWrite) && !::SetEndOfFile(h)) {
        error = lastErrno();
        ::CloseHandle(h);
        return nullptr;
    }
    error = 0;
    return win32::handleFile(h);
}

int removeFile(const std::string& hostPath) {
    if (isFolder(hostPath)) return EISDIR;
    if (isReadOnlyFile(hostPath)) return EACCES;
    return ::DeleteFileW(wide(hostPath).c_str()) ? 0 : lastErrno();
}

int renameNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing destination is refused; a copy to another
    // volume is on the disk before the call returns.
    if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return 0;
    return lastErrno();
}

int replaceFile(const std::string& from, const std::string& to) {
    if (isFolder(to)) return EISDIR;
    if (isReadOnlyFile(to)) return EACCES;
    if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return lastErrno();
}

int makeDirectory(const std::string& hostPath) {
    return ::CreateDirectoryW(wide(hostPath).c_str(), nullptr) ? 0 : lastErrno();
}

int removeDirectory(const std::string& hostPath) {
    return ::RemoveDirectoryW(wide(hostPath).c_str()) ? 0 : lastErrno();
}

std::optional<Entry> stat(const std::string& hostPath) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide(hostPath).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return entryOf(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
}

std::optional<Look> lookAt(const std::string& hostPath, bool, int& error) {
    std::wstring name = utf16(hostPath);
    // A folder named with a trailing separator ("C:\data\"), as the system's own calls take it.
    while (name.size() > 1 && (name.back() == L'\\' || name.back() == L'/') &&
           !(name.size() == 3 && name[1] == L':'))
        name.pop_back();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(win32::systemPath(name).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD e = ::GetLastError();
        // Devices ("NUL", "CON") have no attributes; the C run-time tells what they are, and
        // says why a short path reaches nothing in its own terms.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_ACCESS_DENIED ||
            name.size() < MAX_PATH) {
            struct _stat64 st {};
            if (::_wstat64(name.c_str(), &st) != 0) {
                error = errno;
                return std::nullopt;
            }
            error = 0;
            Look look;
            switch (st.st_mode & _S_IFMT) {
                case _S_IFREG: look.kind = EntryKind::File; break;
                case _S_IFDIR: look.kind = EntryKind::Folder; break;
                case _S_IFIFO: look.kind = EntryKind::Fifo; break;
                case _S_IFCHR: look.kind = EntryKind::CharacterDevice; break;
                default: break;
            }
            look.size = static_cast<std::uint64_t>(st.st_size);
            return look;
        }
        error = win32::errnoFromError(e);
        return std::nullopt;
    }
    error = 0;
    Look look;
    const bool folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    look.kind = folder ? EntryKind::Folder : EntryKind::File;
    look.size = folder ? 0 : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return look;
}

// NTFS and FAT's long names alike.
std::size_t longestNameIn(const std::string&) { return win32::kLongestName; }

std::optional<std::vector<Entry>> listFolder(const std::string& hostPath) {
    WIN32_FIND_DATAW found{};
    HANDLE h = ::FindFirstFileW(wide(withSlash(hostPath) + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        // An empty folder still has "." and ".."; only a root can list nothing at all.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND && isFolder(hostPath))
            return std::vector<Entry>{};
        return std::nullopt;
    }
    std::vector<Entry> out;
    do {
        std::string name = utf8(found.cFileName);
        if (name == "." || name == "..") continue;
        Entry e = entryOf(found.dwFileAttributes, found.nFileSizeHigh, found.nFileSizeLow);
        e.name = std::move(name);
        out.push_back(std::move(e));
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
    return out;
}

// A folder is opened for its information only with the backup-semantics flag.
HANDLE openForInformation(const std::string& hostPath, DWORD access) {
    return ::CreateFileW(wide(hostPath).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<FileIdentity> identity(const std::string& hostPath) {
    return win32::identityOf(openForInformation(hostPath, 0));
}

int syncFolder(const std::string& hostPath) {
    HANDLE h = openForInformation(hostPath, GENERIC_READ | GENERIC_WRITE);
    return win32::syncFolderHandle(h, h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0);
}

std::optional<std::uint64_t> freeBytes(const std::string& hostPath) {
    ULARGE_INTEGER toCaller;
    if (!::GetDiskFreeSpaceExW(wide(withSlash(hostPath)).c_str(), &toCaller, nullptr, nullptr))
        return std::nullopt;
    return toCaller.QuadPart;
}

std::unique_ptr<LockFile> openLockFile(const std::string& hostPath, int& error) {
    HANDLE h = ::CreateFileW(wide(hostPath).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = lastErrno();
        return nullptr;
    }
    error = 0;
    return std::make_unique<RangeLockFile>(h);
}

namespace {

// Far more than any holder's lines.
constexpr DWORD kLongestLockText = 1024;

// Windows' locks keep others from reading the range they cover: the lock is taken on a byte far
// past the holder's lines, which stay readable to everyone who finds the folder taken.
constexpr DWORD kFolderLockOffsetHigh = 1;

std::string lockText(HANDLE h) {
    std::string text(kLongestLockText, '\0');
    OVERLAPPED at{};
    DWORD got = 0;
    if (!::ReadFile(h, text.data(), kLongestLockText, &got, &at)) got = 0;
    text.resize(got);
    return text;
}

bool lockFar(HANDLE h) {
    OVERLAPPED at{};
    at.OffsetHigh = kFolderLockOffsetHigh;
    return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

std::optional<FileIdentity> identityOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// What the name leads to now, the entry itself and not what a link there leads to.
std::optional<FileIdentity> identityAtName(const std::wstring& path) {
    return win32::identityOf(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                           nullptr));
}

class HeldFolderLock : public HostFolderLock {
public:
    HeldFolderLock(std::wstring path, HANDLE h) : path_(std::move(path)), h_(h) {}
    // The name goes while the lock is still held (the file itself once the last handle on it
    // closes): a writer waiting on it finds it gone once it gets the lock, and starts again.
    ~HeldFolderLock() override {
        const std::optional<FileIdentity> mine = identityOfHandle(h_);
        if (mine && identityAtName(path_) == mine) ::DeleteFileW(path_.c_str());
        ::CloseHandle(h_);
    }
    HeldFolderLock(const HeldFolderLock&) = delete;
    HeldFolderLock& operator=(const HeldFolderLock&) = delete;

private:
    std::wstring path_;
    HANDLE h_;
};

}  // namespace

std::unique_ptr<HostFolderLock> takeFolderLockFile(const std::string& hostPath,
                                                   const std::string& holder, std::string& heldBy,
                                                   int& error) {
    heldBy.clear();
    const std::wstring path = wide(hostPath);
    const std::string title = holder.substr(0, holder.find('\n'));
    for (int round = 0; round < 16; ++round) {
        const DWORD flags = FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT;
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                 OPEN_ALWAYS, flags, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = ::GetLastError();
            // A folder the user may not write may still hold a lock file to read and lock.
            if (e == ERROR_ACCESS_DENIED || e == ERROR_WRITE_PROTECT)
                h = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  flags, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                const DWORD again = ::GetLastError();
                // The file of a writer that has let go and removed it, while others still have
                // it open: it goes once they close it.
                if (e == ERROR_ACCESS_DENIED && again == ERROR_ACCESS_DENIED &&
                    !isFolder(hostPath)) {
                    error = EWOULDBLOCK;
                    return nullptr;
                }
                error = win32::errnoFromError(e == ERROR_ACCESS_DENIED ? again : e);
                return nullptr;
            }
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
            ::CloseHandle(h);
            error = kNotAFileError;
            return nullptr;
        }
        if (!lockFar(h)) {
            const DWORD e = ::GetLastError();
            const bool held = e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING;
            if (held) heldBy = lockText(h);
            ::CloseHandle(h);
            error = held ? EWOULDBLOCK : win32::errnoFromError(e);
            return nullptr;
        }
        const std::optional<FileIdentity> mine = identityOfHandle(h);
        if (!mine || identityAtName(path) != mine) {
            ::CloseHandle(h);
            continue;
        }
        const std::string found = lockText(h);
        if (!found.empty() && found.compare(0, title.size(), title) != 0) {
            ::CloseHandle(h);
            error = EEXIST;
            return nullptr;
        }
        // A lock file opened for reading only still locks; it just cannot say who holds it.
        if (::SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 && ::SetEndOfFile(h)) {
            DWORD written = 0;
            ::WriteFile(h, holder.data(), static_cast<DWORD>(holder.size()), &written, nullptr);
        }
        error = 0;
        return std::make_unique<HeldFolderLock>(path, h);
    }
    error = EWOULDBLOCK;
    return nullptr;
}

std::uint64_t processId() { return ::GetCurrentProcessId(); }

std::string userKeyContainerMarker() {
    return "";  // advapi32 keeps the user's containers in the profile itself
}

}  // namespace pellix::native
