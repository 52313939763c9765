// SPDX-License-Identifier: GPL-3.0-or-later
// This machine as the engine meets it when lkf.exe runs. Paths are bytes in the ANSI code page,
// as the command line gave them, and go to the -A calls as they are; only files on a disk are
// opened, so a pipe, a console or a device name ("NUL", "COM1") can neither hang a run nor be
// written to by it.

#include "native_host.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "codepage.h"
#include "dbcs.h"
#include "file_calls.h"
#include "folder_host.h"
#include "handle_file.h"
#include "long_path.h"
#include "host.h"
#include "win32_error.h"

#include "windows_api.h"

namespace lkf {

void describeThisMachine(pellix::FolderHost& host) {
    host.setAnsiCodePage(::GetACP());
    host.setVersion(::GetVersion() & 0xFFFF);
}

// The write-through move is on the disk, its name included, before the call returns; a folder
// has no flush of its own to add.
int moveOnThisMachine(const std::string& from, const std::string& to, bool replace) {
    const DWORD how = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    const std::wstring a = pellix::win32::systemPath(from), b = pellix::win32::systemPath(to);
    if (::MoveFileExW(a.c_str(), b.c_str(), how)) return 0;
    return pellix::win32::lastErrno();
}

int syncFolderOnThisMachine(const std::string&) {
    return 0;
}

NativeOpen openNativeFile(const std::string& path, unsigned flags) {
    const std::wstring name = pellix::win32::systemPath(path);
    DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return notRegular(S_IFDIR, EISDIR);

    bool reads = flags & pellix::kRead, writes = flags & pellix::kWrite;
    DWORD access = (reads ? GENERIC_READ : 0) | (writes ? GENERIC_WRITE : 0);
    DWORD disposition = OPEN_EXISTING;
    if ((flags & pellix::kCreate) && (flags & pellix::kExclusive))
        disposition = CREATE_NEW;
    else if ((flags & pellix::kCreate) && (flags & pellix::kTruncate))
        disposition = CREATE_ALWAYS;
    else if (flags & pellix::kCreate)
        disposition = OPEN_ALWAYS;
    else if (flags & pellix::kTruncate)
        disposition = TRUNCATE_EXISTING;
    // The pending output holds its file open for writing while the engine writes to it too;
    // not sharing deletion keeps anyone from renaming or removing a file while it is open.
    // The reparse flag keeps a link from being followed where the caller asked for that.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD attributesIn = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                         ((flags & pellix::kNoFollow) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = ::CreateFileW(name.c_str(), access, share, nullptr, disposition, attributesIn,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = ::GetLastError();
        return {nullptr, pellix::win32::errnoFromError(e), pellix::win32::errorText(e)};
    }
    // A name of a device ("CON", "NUL", "\\.\pipe\x") opens without complaint: only a file
    // on a disk is a file.
    DWORD type = ::GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return notRegular(type == FILE_TYPE_PIPE ? S_IFIFO : S_IFCHR, EINVAL);
    }
    return {pellix::win32::handleFile(h), 0, {}};
}

}  // namespace lkf

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int lkf_stat(const char* path, struct lkf_stat* st) {
    std::string name(path);
    // "ソ" ends in 0x5C in cp932 and is no separator.
    std::size_t run = pellix::dbcs::countAtEnd(::GetACP(), name, "\\/");
    while (run > 0 && name.size() > 1 && !(name.size() == 3 && name[1] == ':')) {
        name.pop_back();
        --run;
    }
    // The C run-time's stat takes at most MAX_PATH and cuts the name at a 0x5C second byte
    // itself; the system's own call does neither. Devices ("NUL", "CON") have no attributes and
    // are left to the run-time, which tells what they are.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(pellix::win32::systemPath(name).c_str(), GetFileExInfoStandard,
                                &data)) {
        DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_ACCESS_DENIED ||
            name.size() < MAX_PATH)
            return _stat64(name.c_str(), st);
        errno = pellix::win32::errnoFromError(e);
        return -1;
    }
    *st = {};
    const bool folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool readOnly = data.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    st->st_mode = static_cast<unsigned short>((folder ? _S_IFDIR | _S_IEXEC : _S_IFREG) | _S_IREAD |
                                              (readOnly ? 0 : _S_IWRITE));
    st->st_nlink = 1;
    st->st_size = folder ? 0
                         : static_cast<__int64>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                                data.nFileSizeLow);
    return 0;
}
#pragma GCC diagnostic pop

namespace lkf {

// The C run-time knows no other kinds.
std::optional<std::string> systemKindOfFile(mode_t) {
    return std::nullopt;
}

// The command line, the console's text once converted and the -A calls' names are all in the
// ANSI code page.
std::string localeCharset() {
    return pellix::codepage::name(::GetACP());
}

unsigned systemCodePage() {
    if (const char* forced = std::getenv("PELLIXLOCK_CODEPAGE"); forced && *forced)
        if (auto cp = pellix::codepage::parse(forced)) return *cp;
    UINT acp = ::GetACP();
    return pellix::codepage::supported(acp) ? acp : pellix::codepage::kWestern;
}

bool nameTooLongForSystem(const std::string& path) {
    return pellix::win32::pathTooLong(path);
}

std::string userEncodingName(const std::string& charset) {
    return charset + ", the ANSI code page of this system";
}

}  // namespace lkf
