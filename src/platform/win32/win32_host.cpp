// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/win32/win32_host.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "src/platform/dbcs.h"
#include "src/platform/folder_lock.h"
#include "src/platform/win32/handle_file.h"
#include "src/platform/win32/long_path.h"
#include "src/platform/native_fs.h"
#include "src/platform/win32/scsi_pass_through.h"
#include "src/platform/system_host.h"
#include "src/platform/win32/win32_error.h"

namespace {
// Taken before the system headers, whose macros of the same names would replace them.
constexpr win::DWORD kPassThroughCode = win::IOCTL_SCSI_PASS_THROUGH;
constexpr win::HKEY kFirstRoot = win::HKEY_CLASSES_ROOT;
constexpr win::UINT kProgramDriveTypes[] = {win::DRIVE_UNKNOWN, win::DRIVE_NO_ROOT_DIR,
                                            win::DRIVE_REMOVABLE, win::DRIVE_FIXED,
                                            win::DRIVE_REMOTE, win::DRIVE_CDROM,
                                            win::DRIVE_RAMDISK};
}  // namespace

// Last: the system header's macros (TRUE, ERROR_SUCCESS, ...) would spoil the program's own
// constants of the same names in the headers above.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

// The request the program hands over is carried into the system's own layout; both must agree.
static_assert(kPassThroughCode == IOCTL_SCSI_PASS_THROUGH);
// The program's drive types are the system's numbers.
static_assert(kProgramDriveTypes[0] == DRIVE_UNKNOWN &&
              kProgramDriveTypes[1] == DRIVE_NO_ROOT_DIR &&
              kProgramDriveTypes[2] == DRIVE_REMOVABLE && kProgramDriveTypes[3] == DRIVE_FIXED &&
              kProgramDriveTypes[4] == DRIVE_REMOTE && kProgramDriveTypes[5] == DRIVE_CDROM &&
              kProgramDriveTypes[6] == DRIVE_RAMDISK);
static_assert(sizeof(::SCSI_PASS_THROUGH) == sizeof(pellix::win32::NativeScsiPassThrough));
static_assert(offsetof(::SCSI_PASS_THROUGH, DataBufferOffset) ==
              offsetof(pellix::win32::NativeScsiPassThrough, DataBufferOffset));
static_assert(offsetof(::SCSI_PASS_THROUGH, SenseInfoOffset) ==
              offsetof(pellix::win32::NativeScsiPassThrough, SenseInfoOffset));
static_assert(offsetof(::SCSI_PASS_THROUGH, Cdb) ==
              offsetof(pellix::win32::NativeScsiPassThrough, Cdb));

namespace pellix {

namespace {

using win32::errnoFromError;
using win32::lastErrno;

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

// As the C run-time opens files: others may read and write a file the program has open, but not
// rename or delete it under the program's hands.
constexpr DWORD kFileSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The file calls go through the -W calls with the long form of the path, which takes paths
// beyond MAX_PATH; the ANSI code page reaches them through the same table the -A calls use.
using win32::systemPath;

DWORD attributesOf(const std::string& path) {
    return ::GetFileAttributesW(systemPath(path).c_str());
}

bool isFolder(DWORD attributes) {
    return attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Windows refuses to write, replace or delete a read-only file itself; said here as well, since
// Wine run by root lets the write through.
bool isReadOnlyFile(DWORD attributes) {
    return attributes != kNoAttributes && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_READONLY);
}

// The system's predefined roots are sign-extended 32-bit values; the program's are not.
::HKEY systemRoot(win::HKEY root) {
    if (root >= kFirstRoot && root <= kFirstRoot + 0xFF)
        return reinterpret_cast<::HKEY>(
            static_cast<::ULONG_PTR>(static_cast<::LONG_PTR>(static_cast<LONG>(root))));
    return reinterpret_cast<::HKEY>(root);
}

std::string rootOf(char drive) { return std::string(1, drive) + ":\\"; }

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string lastPart(std::string_view path) {
    return std::string(dbcs::afterLastOf(::GetACP(), path, "\\/:"));
}

FileInfo fileInfoOf(std::string name, DWORD attributes, DWORD sizeHigh, DWORD sizeLow) {
    FileInfo fi;
    fi.name = std::move(name);
    fi.directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
    fi.hidden = attributes & FILE_ATTRIBUTE_HIDDEN;
    fi.readOnly = attributes & FILE_ATTRIBUTE_READONLY;
    fi.system = attributes & FILE_ATTRIBUTE_SYSTEM;
    fi.size = fi.directory ? 0 : (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    // The programs' own files in a folder they write are hidden from every listing, as on the
    // other hosts by their leading dot, also when whoever made them (lkf on another system, a
    // copy of the folder) did not give them the attribute.
    if (!fi.directory && isProgramWorkName(fi.name)) fi.hidden = true;
    return fi;
}

// A name as the program lists it: the system's name in the ANSI code page, '?' for each
// character the code page has no counterpart for. The -A listing would put a look-alike there
// instead ("l" for "ł"), and that name may well lead to another file.
std::string ansiName(const wchar_t* name) {
    const UINT acp = ::GetACP();
    // The UTF-8 code page takes neither the flag nor a default character.
    const bool utf8 = acp == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = ::WideCharToMultiByte(acp, flags, name, -1, nullptr, 0, utf8 ? nullptr : "?", nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(acp, flags, name, -1, out.data(), n, utf8 ? nullptr : "?", nullptr);
    out.pop_back();  // the terminator
    return out;
}

HANDLE openForInformation(const std::string& path, DWORD access) {
    // A folder opens only with the backup-semantics flag.
    return ::CreateFileW(systemPath(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

class DeviceHandle : public HostDevice {
public:
    explicit DeviceHandle(HANDLE h) : h_(h) {}
    ~DeviceHandle() override { ::CloseHandle(h_); }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    win::DWORD control(win::DWORD code, const void* in, win::DWORD inSize, void* out,
                       win::DWORD outSize, win::DWORD& returned) override {
        returned = 0;
        if (code == kPassThroughCode) {
            win32::NativePassThrough native;
            if (win::DWORD e = win32::toNative(in, inSize, outSize, native); e != 0) return e;
            DWORD got = 0;
            if (!::DeviceIoControl(h_, code, native.block.data(), native.inSize,
                                   native.block.data(), native.outSize, &got, nullptr))
                return ::GetLastError();
            returned = win32::fromNative(native, got, out, outSize);
            return ERROR_SUCCESS;
        }
        DWORD got = 0;
        if (!::DeviceIoControl(h_, code, const_cast<void*>(in), inSize, out, outSize, &got,
                               nullptr))
            return ::GetLastError();
        returned = got;
        return ERROR_SUCCESS;
    }

private:
    HANDLE h_;
};

class Library : public HostLibrary {
public:
    explicit Library(HMODULE m) : m_(m) {}
    ~Library() override { ::FreeLibrary(m_); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    win::FARPROC procAddress(std::string_view name) override {
        std::string n(name);
        return reinterpret_cast<win::FARPROC>(::GetProcAddress(m_, n.c_str()));
    }

private:
    HMODULE m_;
};

class MutexHandle : public HostMutex {
public:
    explicit MutexHandle(HANDLE h) : h_(h) {}
    ~MutexHandle() override { ::CloseHandle(h_); }
    MutexHandle(const MutexHandle&) = delete;
    MutexHandle& operator=(const MutexHandle&) = delete;

private:
    HANDLE h_;
};

}  // namespace

Win32Host::Win32Host() {
    // A drive without a disk answers "not ready" instead of asking the user to insert one, as
    // the drive list and the scan of the drives look at every letter.
    ::SetErrorMode(::SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

win::DWORD Win32Host::version() { return ::GetVersion() & 0xFFFF; }

win::UINT Win32Host::ansiCodePage() { return ::GetACP(); }

bool Win32Host::nameUsable(std::string_view name) {
    if (name.empty() || name.find_first_of("<>:\"/\\|?*") != std::string_view::npos) return false;
    for (unsigned char c : name)
        if (c < 0x20) return false;
    // Windows drops a trailing dot or space, so such a name would reach another file.
    if (name.back() == '.' || name.back() == ' ') return false;
    std::string n(name);
    if (::MultiByteToWideChar(::GetACP(), MB_ERR_INVALID_CHARS, n.data(),
                              static_cast<int>(n.size()), nullptr, 0) == 0)
        return false;  // bytes that are no text of the code page
    return !isDevicePath(n);
}

bool Win32Host::isDevicePath(std::string_view path) {
    std::string p(path);
    if (p.empty()) return false;
    char full[MAX_PATH * 2];
    DWORD n = ::GetFullPathNameA(p.c_str(), sizeof full, full, nullptr);
    std::string_view f = n > 0 && n < sizeof full ? std::string_view(full, n) : std::string_view(p);
    return f.substr(0, 4) == "\\\\.\\";
}

win::DWORD Win32Host::logicalDrives() { return ::GetLogicalDrives(); }

DriveKind Win32Host::driveKind(char drive) {
    switch (::GetDriveTypeA(rootOf(upper(drive)).c_str())) {
        case DRIVE_NO_ROOT_DIR: return DriveKind::None;
        case DRIVE_REMOVABLE: return DriveKind::Removable;
        case DRIVE_FIXED: return DriveKind::Fixed;
        case DRIVE_REMOTE: return DriveKind::Network;
        case DRIVE_CDROM: return DriveKind::CdRom;
        case DRIVE_RAMDISK: return DriveKind::RamDisk;
        default: return DriveKind::Unknown;
    }
}

std::optional<std::string> Win32Host::hostPath(std::string_view programPath) {
    if (programPath.empty()) return std::nullopt;
    if (char d = driveOf(programPath)) {
        DriveKind kind = driveKind(d);
        if (kind == DriveKind::None) return std::nullopt;
        // A drive whose medium can be taken out may stand empty.
        if ((kind == DriveKind::Removable || kind == DriveKind::CdRom) &&
            !::GetVolumeInformationA(rootOf(d).c_str(), nullptr, 0, nullptr, nullptr, nullptr,
                                     nullptr, 0))
            return std::nullopt;
    }
    return std::string(programPath);
}

std::optional<std::uint64_t> Win32Host::freeSpace(char drive) {
    ULARGE_INTEGER toCaller;
    if (!::GetDiskFreeSpaceExA(rootOf(upper(drive)).c_str(), &toCaller, nullptr, nullptr))
        return std::nullopt;
    return toCaller.QuadPart;
}

std::unique_ptr<HostFile> Win32Host::open(std::string_view path, unsigned flags, int& error) {
    std::string p(path);
    if (p.empty()) {
        error = ENOENT;
        return nullptr;
    }
    // A device is never opened as a file: opening one may already do something (a serial line,
    // the other end of a pipe).
    if (isDevicePath(p)) {
        error = kNotAFileError;
        return nullptr;
    }
    DWORD attributes = attributesOf(p);
    if (isFolder(attributes)) {
        error = EISDIR;
        return nullptr;
    }
    if ((flags & kWrite) && isReadOnlyFile(attributes)) {
        error = EACCES;
        return nullptr;
    }
    // OPEN_ALWAYS for kCreate: emptied below, once it is known to be a file and no link.
    const auto [access, disposition] = win32::openMode(flags);
    // A created file is the owner's through the rights its folder hands down (the user's
    // profile); kOwnerOnly asks for nothing more here.
    DWORD fileFlags = FILE_ATTRIBUTE_NORMAL;
    if (flags & kNoFollow) fileFlags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = ::CreateFileW(systemPath(p).c_str(), access, kFileSharing, nullptr, disposition,
                             fileFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Windows answers "access denied" for a folder that took the name meanwhile.
        error = isFolder(attributesOf(p)) ? EISDIR : lastErrno();
        return nullptr;
    }
    auto refuse = [&](int e) -> std::unique_ptr<HostFile> {
        ::CloseHandle(h);
        error = e;
        return nullptr;
    };
    if (::GetFileType(h) != FILE_TYPE_DISK) return refuse(kNotAFileError);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return refuse(lastErrno());
    // A link planted at the name is never written through.
    if ((flags & kNoFollow) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return refuse(ELOOP);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return refuse(EISDIR);
    if ((flags & kTruncate) && (flags & kWrite) && !::SetEndOfFile(h)) return refuse(lastErrno());
    error = 0;
    return win32::handleFile(h);
}

bool Win32Host::pathTooLong(std::string_view path) { return win32::pathTooLong(path); }

int Win32Host::remove(std::string_view path) {
    std::string p(path);
    if (isDevicePath(p)) return kNotAFileError;
    DWORD attributes = attributesOf(p);
    if (isFolder(attributes)) return EISDIR;
    if (isReadOnlyFile(attributes)) return EACCES;
    return ::DeleteFileW(systemPath(p).c_str()) ? 0 : lastErrno();
}

int Win32Host::rename(std::string_view from, std::string_view to) {
    std::string a(from), b(to);
    if (isDevicePath(a) || isDevicePath(b)) return kNotAFileError;
    // As MoveFileA: never over an existing name, and to another volume by a copy; the move is on
    // the disk before the call returns.
    return ::MoveFileExW(systemPath(a).c_str(), systemPath(b).c_str(),
                         MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)
               ? 0
               : lastErrno();
}

int Win32Host::replace(std::string_view from, std::string_view to) {
    std::string a(from), b(to);
    if (isDevicePath(a) || isDevicePath(b)) return kNotAFileError;
    DWORD attributes = attributesOf(b);
    if (isFolder(attributes)) return EISDIR;
    if (isReadOnlyFile(attributes)) return EACCES;
    return ::MoveFileExW(systemPath(a).c_str(), systemPath(b).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : lastErrno();
}

int Win32Host::makeDirectory(std::string_view path) {
    std::string p(path);
    return ::CreateDirectoryW(systemPath(p).c_str(), nullptr) ? 0 : lastErrno();
}

int Win32Host::removeDirectory(std::string_view path) {
    std::string p(path);
    return ::RemoveDirectoryW(systemPath(p).c_str()) ? 0 : lastErrno();
}

std::optional<FileInfo> Win32Host::info(std::string_view path) {
    std::string p(path);
    if (p.empty()) return std::nullopt;
    if (isDevicePath(p)) {
        FileInfo fi;
        fi.name = lastPart(p);
        fi.special = true;
        return fi;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(systemPath(p).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return fileInfoOf(lastPart(p), data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
}

std::optional<std::vector<FileInfo>> Win32Host::list(std::string_view folder) {
    std::string f(folder);
    if (f.empty()) return std::nullopt;
    // The names are read wide and put into the code page here (see ansiName); the folder's own
    // name goes to the system through the code page as every other path does.
    std::string pattern = f;
    if (!dbcs::endsWithOneOf(::GetACP(), pattern, "\\/:")) pattern += '\\';
    pattern += '*';
    int n = ::MultiByteToWideChar(CP_ACP, 0, pattern.data(), static_cast<int>(pattern.size()),
                                  nullptr, 0);
    std::wstring widePattern(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, pattern.data(), static_cast<int>(pattern.size()),
                          widePattern.data(), n);
    WIN32_FIND_DATAW found{};
    HANDLE h = ::FindFirstFileW(systemPath(widePattern).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        // An empty folder still has "." and ".."; only a root can list nothing at all.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND && isFolder(attributesOf(f)))
            return std::vector<FileInfo>{};
        return std::nullopt;
    }
    std::vector<FileInfo> out;
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0)
            continue;
        out.push_back(fileInfoOf(ansiName(found.cFileName), found.dwFileAttributes,
                                 found.nFileSizeHigh, found.nFileSizeLow));
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
    return out;
}

std::optional<FileIdentity> Win32Host::identity(std::string_view path) {
    std::string p(path);
    if (p.empty() || isDevicePath(p)) return std::nullopt;
    return win32::identityOf(openForInformation(p, 0));
}

int Win32Host::syncFolder(std::string_view folder) {
    std::string p(folder);
    if (!isFolder(attributesOf(p))) return ENOENT;
    HANDLE h = openForInformation(p, GENERIC_READ | GENERIC_WRITE);
    return win32::syncFolderHandle(h, h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0);
}

std::unique_ptr<HostFolderLock> Win32Host::lockFolder(std::string_view folder,
                                                     const std::string& holder,
                                                     std::string& heldBy, int& error) {
    heldBy.clear();
    std::string p(folder);
    if (p.empty() || isDevicePath(p)) {
        error = ENOENT;
        return nullptr;
    }
    if (p.back() != '\\' && p.back() != '/') p += '\\';
    p += kFolderLockName;
    // The folder host's file calls take UTF-8; the program's path is in the ANSI code page.
    int n = ::MultiByteToWideChar(CP_ACP, 0, p.data(), static_cast<int>(p.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, p.data(), static_cast<int>(p.size()), wide.data(), n);
    int m = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(m), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, utf8.data(), m, nullptr, nullptr);
    return native::takeFolderLockFile(utf8, holder, heldBy, error);
}

// Only ever read: a key is opened for its values, never made.
bool Win32Host::registryKeyExists(win::HKEY root, std::string_view key) {
    std::string k(key);
    ::HKEY opened = nullptr;
    if (::RegOpenKeyExA(systemRoot(root), k.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(opened);
    return true;
}

std::optional<std::string> Win32Host::registryString(win::HKEY root, std::string_view key,
                                                     std::string_view value) {
    std::string k(key), v(value);
    ::HKEY opened = nullptr;
    if (::RegOpenKeyExA(systemRoot(root), k.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::string> out;
    std::string data(64, '\0');
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        LONG r = ::RegQueryValueExA(opened, v.c_str(), nullptr, &type,
                                    reinterpret_cast<BYTE*>(data.data()), &size);
        // The value may grow between the two calls; ask again with room for what it has now.
        if (r == ERROR_MORE_DATA) {
            data.resize(size + 1);
            continue;
        }
        if (r == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            data.resize(size);
            // A stored string may or may not carry its terminator.
            while (!data.empty() && data.back() == '\0') data.pop_back();
            out = std::move(data);
        }
        break;
    }
    ::RegCloseKey(opened);
    return out;
}

// The current folder of each drive lives where the C run-time keeps it, in the variable "=E:";
// the drive of the current folder answers with the process's current folder.
std::string Win32Host::currentFolder(char drive) {
    drive = upper(drive);
    char relative[] = {drive, ':', '.', '\0'};
    char full[MAX_PATH];
    DWORD n = ::GetFullPathNameA(relative, sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full || upper(full[0]) != drive) return rootOf(drive);
    return std::string(full, n);
}

// As the C run-time's chdir: the process's current folder, and the drive's remembered one.
void Win32Host::setCurrentFolder(char drive, std::string_view folder) {
    std::string f(folder);
    if (!::SetCurrentDirectoryA(f.c_str())) return;
    char variable[] = {'=', upper(drive), ':', '\0'};
    ::SetEnvironmentVariableA(variable, f.c_str());
}

std::unique_ptr<HostDevice> Win32Host::openDevice(std::string_view name, win::DWORD access,
                                                  win::DWORD share, win::DWORD flags,
                                                  win::DWORD& error) {
    std::string path = "\\\\.\\" + std::string(name);
    HANDLE h = ::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return nullptr;
    }
    error = ERROR_SUCCESS;
    return std::make_unique<DeviceHandle>(h);
}

std::shared_ptr<HostLibrary> Win32Host::loadLibrary(std::string_view name, win::DWORD& error) {
    std::string file(name);
    if (file.empty()) {
        error = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    if (dbcs::findFirstOf(::GetACP(), file, "\\/:") == dbcs::npos) {
        char system[MAX_PATH];
        UINT n = ::GetSystemDirectoryA(system, sizeof system);
        if (n == 0 || n >= sizeof system) {
            error = ::GetLastError();
            return nullptr;
        }
        // LoadLibraryA's own rule: a name without an extension is a DLL's.
        if (file.find('.') == std::string::npos) file += ".DLL";
        file = std::string(system, n) + "\\" + file;
    }
    HMODULE m = ::LoadLibraryA(file.c_str());
    if (!m) {
        error = ::GetLastError();
        return nullptr;
    }
    error = ERROR_SUCCESS;
    return std::make_shared<Library>(m);
}

// Nothing waits on the mutexes, so none is taken as owned: the handle alone says it exists.
std::unique_ptr<HostMutex> Win32Host::openMutex(std::string_view name, win::DWORD& error) {
    std::string n(name);
    HANDLE h = ::OpenMutexA(SYNCHRONIZE, FALSE, n.c_str());
    if (!h) {
        error = ::GetLastError();
        return nullptr;
    }
    error = ERROR_SUCCESS;
    return std::make_unique<MutexHandle>(h);
}

std::unique_ptr<HostMutex> Win32Host::createMutex(std::string_view name, win::DWORD& error) {
    std::string n(name);
    HANDLE h = ::CreateMutexA(nullptr, FALSE, n.empty() ? nullptr : n.c_str());
    error = ::GetLastError();  // ERROR_ALREADY_EXISTS with a handle on an existing mutex
    if (!h) return nullptr;
    if (error != ERROR_ALREADY_EXISTS) error = ERROR_SUCCESS;
    return std::make_unique<MutexHandle>(h);
}

void Win32Host::sleep(win::DWORD milliseconds) { ::Sleep(milliseconds); }

std::unique_ptr<Host> makeSystemHost() { return std::make_unique<Win32Host>(); }

}  // namespace pellix
