// The file system of Windows under the folder host. Host paths are UTF-8 text, as on every
// system, so the calls are the -W ones: a program name in the ANSI code page reaches them through
// the same table the -A calls would use (the folder host converts it), and a name the code page
// cannot hold still has a host path.

#include "native_fs.h"

#include <cerrno>
#include <cstdio>

#include "handle_file.h"
#include "long_path.h"
#include "win32_error.h"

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

std::string userKeyContainerMarker() {
    return "";  // advapi32 keeps the user's containers in the profile itself
}

}  // namespace pellix::native
