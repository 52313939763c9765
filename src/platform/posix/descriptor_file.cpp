// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/posix/descriptor_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pellix::posix {

namespace {

class DescriptorFile : public HostFile {
public:
    DescriptorFile(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~DescriptorFile() override {
        if (owned_) ::close(fd_);
    }
    DescriptorFile(const DescriptorFile&) = delete;
    DescriptorFile& operator=(const DescriptorFile&) = delete;

    std::int64_t read(void* data, std::size_t size) override {
        for (;;) {
            ssize_t n = ::read(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }
    // All of it, or what went before the failure (-1 when nothing did).
    std::int64_t write(const void* data, std::size_t size) override {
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
    std::int64_t seek(std::int64_t offset, int whence) override {
        return ::lseek(fd_, offset, whence);
    }
    int sync() override {
        return ::fsync(fd_) == 0 ? 0 : -1;
    }
    void startWriteback(std::int64_t offset, std::int64_t length) override {
#if defined(__linux__)
        if (length > 0) ::sync_file_range(fd_, offset, length, SYNC_FILE_RANGE_WRITE);
#else
        (void)offset;
        (void)length;
#endif
    }

private:
    int fd_;
    bool owned_;
};

}  // namespace

std::unique_ptr<HostFile> descriptorFile(int fd) {
    return std::make_unique<DescriptorFile>(fd, true);
}

std::unique_ptr<HostFile> borrowedDescriptorFile(int fd) {
    return std::make_unique<DescriptorFile>(fd, false);
}

}  // namespace pellix::posix
