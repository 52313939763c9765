// SPDX-License-Identifier: GPL-3.0-or-later
// The files of this machine by descriptor, as the folder host and lkf's own host both use them:
// a failed call is told with the system's words while errno stays the call's for the caller.

#include "src/platform/posix/descriptor_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_pc.h"

namespace pellix {
namespace {

using native::FileCall;

struct Told {
    FileCall call;
    std::string reason;
    friend bool operator==(const Told&, const Told&) = default;
};

// A hook that keeps what it hears, and spoils errno as any caller's code might.
native::FailureHook keeping(std::vector<Told>& told) {
    return [&told](FileCall call, const std::string& reason) {
        told.push_back({call, reason});
        errno = 0;
    };
}

TEST(DescriptorFile, TellsEveryFailedCallAndLeavesErrnoAsTheCallLeftIt) {
    test::TempFolder folder;
    const std::string plain = (folder.path() / "plain").string();
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[1]);
    struct Case {
        const char* what;
        int fd;
        FileCall call;
        int error;
        std::function<std::int64_t(HostFile&)> act;
    };
    char byte = 0;
    const std::vector<Case> cases = {
        {"read from a file open for writing only",
         ::open(plain.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), FileCall::Read, EBADF,
         [&](HostFile& f) { return f.read(&byte, 1); }},
        {"write to a full device", ::open("/dev/full", O_WRONLY | O_CLOEXEC), FileCall::Write,
         ENOSPC, [](HostFile& f) { return f.write("data", 4); }},
        {"sync of a pipe", pipeEnds[0], FileCall::Sync, EINVAL,
         [](HostFile& f) { return static_cast<std::int64_t>(f.sync()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.fd, 0);
        std::vector<Told> told;
        auto file = posix::descriptorFile(c.fd, keeping(told));
        errno = 0;
        EXPECT_EQ(c.act(*file), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(told, (std::vector<Told>{{c.call, std::strerror(c.error)}}));
    }
}

TEST(DescriptorFile, CallsThatSucceedTellNothing) {
    test::TempFolder folder;
    const std::string plain = (folder.path() / "plain").string();
    std::vector<Told> told;
    auto file = posix::descriptorFile(::open(plain.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600),
                                      keeping(told));
    EXPECT_EQ(file->write("abc", 3), 3);
    EXPECT_EQ(file->sync(), 0);
    EXPECT_EQ(file->seek(0, SEEK_SET), 0);
    char back[4] = {};
    EXPECT_EQ(file->read(back, sizeof back), 3);
    EXPECT_EQ(file->read(back, sizeof back), 0);  // the end is no failure
    EXPECT_STREQ(back, "abc");
    EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace pellix
