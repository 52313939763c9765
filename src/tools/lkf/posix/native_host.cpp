#include "native_host.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "codepage.h"
#include "folder_host.h"
#include "host.h"
#include "native_fs.h"

namespace lkf {

namespace {

void noteErrno(FileFault::Step step, const std::string& path, int error) {
    noteFileFault(step, path, std::strerror(error ? error : EIO));
}

// A file on this machine by descriptor, which notes the first failed call.
class RecordingFile : public pellix::HostFile {
  public:
    RecordingFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~RecordingFile() override { ::close(fd_); }
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    std::int64_t read(void* data, std::size_t size) override {
        ssize_t n;
        while ((n = ::read(fd_, data, size)) < 0 && errno == EINTR) {
        }
        if (n < 0) noteErrno(FileFault::Step::Read, path_, errno);
        return n;
    }
    // All of it, or what went before the failure (-1 when nothing did).
    std::int64_t write(const void* data, std::size_t size) override {
        const char* from = static_cast<const char*>(data);
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(fd_, from + done, size - done);
            if (n >= 0) {
                done += static_cast<std::size_t>(n);
            } else if (errno != EINTR) {
                noteErrno(FileFault::Step::Write, path_, errno);
                return done ? static_cast<std::int64_t>(done) : -1;
            }
        }
        return static_cast<std::int64_t>(done);
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        return ::lseek(fd_, offset, whence);
    }
    int sync() override {
        if (::fsync(fd_) == 0) return 0;
        noteErrno(FileFault::Step::Sync, path_, errno);
        return -1;
    }

  private:
    int fd_;
    std::string path_;
};

std::string notRegular(mode_t mode) {
    return "it is " + kindOfFile(mode) + ", not a regular file";
}

}  // namespace

void describeThisMachine(pellix::FolderHost& host) {
    host.setKeyContainerMarker(pellix::native::userKeyContainerMarker());
}

std::unique_ptr<pellix::HostFile> openNativeFile(const std::string& path, unsigned flags,
                                                 int& error, std::string& reason) {
    auto refuse = [&](int e, const std::string& why) -> std::unique_ptr<pellix::HostFile> {
        error = e;
        reason = why;
        return nullptr;
    };
    // Looked at before the open, which is what a FIFO or a device would answer.
    struct stat st {};
    int looked =
        (flags & pellix::kNoFollow) ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (looked == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return refuse(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, notRegular(st.st_mode));

    // Something swapped in after the look cannot block the open either.
    int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    bool reads = flags & pellix::kRead, writes = flags & pellix::kWrite;
    oflags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (flags & pellix::kCreate) oflags |= O_CREAT;
    if (flags & pellix::kTruncate) oflags |= O_TRUNC;
    if (flags & pellix::kExclusive) oflags |= O_EXCL;
    if (flags & pellix::kNoFollow) oflags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), oflags, (flags & pellix::kOwnerOnly) ? 0600 : 0666);
    if (fd < 0) {
        int e = errno;
        return refuse(e, std::strerror(e));
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return refuse(e, notRegular(st.st_mode));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<RecordingFile>(fd, path);
}

std::optional<std::string> systemKindOfFile(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFLNK:
            return "a symbolic link";
        case S_IFSOCK:
            return "a socket";
        case S_IFBLK:
            return "a block device";
        default:
            return std::nullopt;
    }
}

std::string localeCharset() {
    std::string charset;
    if (locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        charset = ::nl_langinfo_l(CODESET, loc);
        ::freelocale(loc);
    } else {
        // A locale this machine does not have: its name still says what the terminal sends.
        for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* value = std::getenv(var);
            if (!value || !*value) continue;
            std::string name = value;
            auto dot = name.find('.');
            if (dot != std::string::npos) charset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
            break;
        }
    }
    if (charset.empty() || charset == "ANSI_X3.4-1968" || charset == "ASCII") return "UTF-8";
    return charset;
}

unsigned systemCodePage() {
    return pellix::codepage::fromEnvironment();
}

}  // namespace lkf
