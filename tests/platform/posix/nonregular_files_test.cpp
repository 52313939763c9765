// SPDX-License-Identifier: GPL-3.0-or-later
// What only a POSIX file system holds besides files and folders: FIFOs, device nodes and links to
// them, which the folder host never takes for files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "src/platform/crt_files.h"
#include "tests/support/temp_pc.h"

namespace pellix {
namespace {

using test::TempPc;
namespace fs = std::filesystem;

// FIFOs and device nodes, and links to them, are no files: never listed, and every open, move
// and delete of one is refused at once, without waiting on a FIFO that has no writer.
TEST(HostFiles, OnlyRegularFilesAreFiles) {
    TempPc pc("E");
    pc.write("E:\\plain", "p");
    ASSERT_EQ(::mkfifo(pc.hostPath("E:\\fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", pc.hostPath("E:\\device"));
    fs::create_symlink(pc.hostPath("E:\\fifo"), pc.hostPath("E:\\tofifo"));
    auto entries = pc.host().list("E:\\");
    ASSERT_TRUE(entries);
    std::vector<std::string> listed;
    for (auto& entry : *entries) listed.push_back(entry.name);
    EXPECT_EQ(listed, std::vector<std::string>{"plain"});
    EXPECT_FALSE(pc.host().info("E:\\plain")->special);

    for (const char* path : {"E:\\fifo", "E:\\device", "E:\\tofifo"}) {
        SCOPED_TRACE(path);
        auto info = pc.host().info(path);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->special);
        for (const char* mode : {"rb", "wb", "r+b", "ab"}) {
            errno = 0;
            EXPECT_EQ(crt::fopen(path, mode), nullptr) << mode;
            EXPECT_NE(errno, 0) << mode;
        }
        EXPECT_EQ(crt::open(path, kWrite), -1);
    }
    // A link is replaced, moved and deleted as a link; the FIFO itself never is.
    EXPECT_EQ(pc.host().replace("E:\\plain", "E:\\fifo"), kNotAFileError);
    EXPECT_EQ(pc.host().remove("E:\\fifo"), kNotAFileError);
    EXPECT_EQ(pc.host().rename("E:\\fifo", "E:\\moved"), kNotAFileError);
    struct stat st {};
    ASSERT_EQ(::lstat(pc.hostPath("E:\\fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(fs::read_symlink(pc.hostPath("E:\\device")), "/dev/null");
}

}  // namespace
}  // namespace pellix
