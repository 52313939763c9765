// This machine as the engine meets it when lkf.exe runs. Paths are bytes in the ANSI code page,
// as the command line gave them, and go to the -A calls as they are; only files on a disk are
// opened, so a pipe, a console or a device name ("NUL", "COM1") can neither hang a run nor be
// written to by it.

#include "native_host.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "codepage.h"
#include "folder_host.h"
#include "host.h"
#include "win32_error.h"

#include "windows_api.h"

namespace lkf {

namespace {

// Keeps errno and the last error as the failed call left them for the stream above.
void note(FileFault::Step step, const std::string& path, const std::string& reason) {
    DWORD saved = ::GetLastError();
    noteFileFault(step, path, reason);
    ::SetLastError(saved);
}

// Notes the failed call's error and gives its errno value.
int noteLastError(FileFault::Step step, const std::string& path) {
    DWORD error = ::GetLastError();
    note(step, path, pellix::win32::errorText(error));
    return pellix::win32::errnoFromError(error);
}

class RecordingFile : public pellix::HostFile {
  public:
    RecordingFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    ~RecordingFile() override { ::CloseHandle(handle_); }
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    std::int64_t read(void* data, std::size_t size) override {
        DWORD got = 0;
        DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!::ReadFile(handle_, data, want, &got, nullptr)) {
            errno = noteLastError(FileFault::Step::Read, path_);
            return -1;
        }
        return got;
    }
    // All of it, or what went before the failure (-1 when nothing did).
    std::int64_t write(const void* data, std::size_t size) override {
        const char* from = static_cast<const char*>(data);
        std::size_t done = 0;
        while (done < size) {
            std::size_t left = size - done;
            DWORD wrote = 0;
            if (!::WriteFile(handle_, from + done,
                             left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left), &wrote,
                             nullptr) ||
                wrote == 0) {
                errno = wrote == 0 && ::GetLastError() == ERROR_SUCCESS
                            ? EIO
                            : noteLastError(FileFault::Step::Write, path_);
                return done ? static_cast<std::int64_t>(done) : -1;
            }
            done += wrote;
        }
        return static_cast<std::int64_t>(done);
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        LARGE_INTEGER distance, moved;
        distance.QuadPart = offset;
        DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
        if (!::SetFilePointerEx(handle_, distance, &moved, method)) {
            errno = pellix::win32::lastErrno();
            return -1;
        }
        return moved.QuadPart;
    }
    int sync() override {
        if (::FlushFileBuffers(handle_)) return 0;
        errno = noteLastError(FileFault::Step::Sync, path_);
        return -1;
    }

  private:
    HANDLE handle_;
    std::string path_;
};

}  // namespace

void describeThisMachine(pellix::FolderHost& host) {
    host.setAnsiCodePage(::GetACP());
    host.setVersion(::GetVersion() & 0xFFFF);
}

std::unique_ptr<pellix::HostFile> openNativeFile(const std::string& path, unsigned flags,
                                                 int& error, std::string& reason) {
    auto refuse = [&](int e, const std::string& why) -> std::unique_ptr<pellix::HostFile> {
        error = e;
        reason = why;
        return nullptr;
    };
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return refuse(EISDIR, "it is " + kindOfFile(S_IFDIR) + ", not a regular file");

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
    HANDLE h = ::CreateFileA(path.c_str(), access, share, nullptr, disposition, attributesIn,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = ::GetLastError();
        return refuse(pellix::win32::errnoFromError(e), pellix::win32::errorText(e));
    }
    // A name of a device ("CON", "NUL", "\\.\pipe\x") opens without complaint: only a file
    // on a disk is a file.
    DWORD type = ::GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return refuse(EINVAL, "it is " +
                                  kindOfFile(type == FILE_TYPE_PIPE ? S_IFIFO : S_IFCHR) +
                                  ", not a regular file");
    }
    return std::make_unique<RecordingFile>(h, path);
}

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

}  // namespace lkf
