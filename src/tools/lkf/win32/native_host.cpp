// SPDX-License-Identifier: GPL-3.0-or-later
// This machine as the engine meets it when lkf.exe runs. Paths are bytes in the ANSI code page,
// as the command line gave them, and go to the -A calls as they are; only files on a disk are
// opened, so a pipe, a console or a device name ("NUL", "COM1") can neither hang a run nor be
// written to by it.

#include "src/tools/lkf/native_host.h"

#include <cerrno>
#include <cstdlib>

#include "src/platform/codepage.h"
#include "src/platform/folder_host.h"
#include "src/platform/win32/handle_file.h"
#include "src/platform/win32/long_path.h"
#include "src/platform/native_fs.h"
#include "src/platform/host.h"
#include "src/platform/win32/win32_error.h"

#include "src/tools/lkf/win32/windows_api.h"

namespace lkf {

void describeThisMachine(pellix::FolderHost& host) {
    host.setAnsiCodePage(::GetACP());
    host.setVersion(::GetVersion() & 0xFFFF);
}

// The platform's moves (write-through, so the move is on the disk, its name included, before
// the call returns) and folder flush, on host paths.
int moveOnThisMachine(const std::string& from, const std::string& to, bool replace) {
    const std::string a = pellix::native::fromAnsiPath(from), b = pellix::native::fromAnsiPath(to);
    return replace ? pellix::native::replaceFile(a, b) : pellix::native::renameNoReplace(a, b);
}

int syncFolderOnThisMachine(const std::string& folder) {
    return pellix::native::syncFolder(pellix::native::fromAnsiPath(folder));
}

NativeOpen openNativeFile(const std::string& path, unsigned flags) {
    const std::wstring name = pellix::win32::systemPath(path);
    DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return notRegular(pellix::native::EntryKind::Folder, EISDIR);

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
        return notRegular(type == FILE_TYPE_PIPE ? pellix::native::EntryKind::Fifo
                                                 : pellix::native::EntryKind::CharacterDevice,
                          EINVAL);
    }
    return {pellix::win32::handleFile(h), 0, {}};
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
