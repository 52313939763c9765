// SPDX-License-Identifier: GPL-3.0-or-later
// The files of this machine by descriptor, as the folder host and lkf's own host both use them:
// a failed call leaves errno as the call left it, for the caller to tell why.

#include "src/platform/posix/descriptor_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_pc.h"

namespace pellix {
namespace {

TEST(DescriptorFile, AFailedCallLeavesErrnoAsTheCallLeftIt) {
    test::TempFolder folder;
    const std::string plain = (folder.path() / "plain").string();
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[1]);
    struct Case {
        const char* what;
        int fd;
        int error;
        std::function<std::int64_t(HostFile&)> act;
    };
    char byte = 0;
    const std::vector<Case> cases = {
        {"read from a file open for writing only",
         ::open(plain.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), EBADF,
         [&](HostFile& f) { return f.read(&byte, 1); }},
        {"write to a full device", ::open("/dev/full", O_WRONLY | O_CLOEXEC), ENOSPC,
         [](HostFile& f) { return f.write("data", 4); }},
        {"sync of a pipe", pipeEnds[0], EINVAL,
         [](HostFile& f) { return static_cast<std::int64_t>(f.sync()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.fd, 0);
        auto file = posix::descriptorFile(c.fd);
        errno = 0;
        EXPECT_EQ(c.act(*file), -1);
        EXPECT_EQ(errno, c.error);
    }
}

TEST(DescriptorFile, CallsThatSucceedGoThrough) {
    test::TempFolder folder;
    const std::string plain = (folder.path() / "plain").string();
    auto file = posix::descriptorFile(::open(plain.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(file->write("abc", 3), 3);
    EXPECT_EQ(file->sync(), 0);
    EXPECT_EQ(file->seek(0, SEEK_SET), 0);
    char back[4] = {};
    EXPECT_EQ(file->read(back, sizeof back), 3);
    EXPECT_EQ(file->read(back, sizeof back), 0);  // the end is no failure
    EXPECT_STREQ(back, "abc");
}

}  // namespace
}  // namespace pellix
