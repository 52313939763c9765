// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/crt_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/support/temp_pc.h"

namespace pellix {
namespace {

using test::TempPc;

// Reading in pieces must set end-of-file only once a read has gone past the end, as the C
// run-time does: the engine's last piece depends on it.
TEST(CrtStream, EndOfFileIsSetOnlyByAReadThatHitsTheEnd) {
    TempPc pc;
    pc.write("E:\\f.bin", std::string(10, 'x'));
    crt::FILE* f = crt::fopen("E:\\f.bin", "rb");
    ASSERT_NE(f, nullptr);
    char buf[16];
    EXPECT_EQ(crt::fread(buf, 1, 10, f), 10u);
    EXPECT_EQ(crt::feof(f), 0);
    // The first read asked for exactly the 10 bytes there were, so it never ran past the end. This
    // one finds nothing, which sets end-of-file but not the error indicator.
    EXPECT_EQ(crt::fread(buf, 1, 10, f), 0u);
    EXPECT_EQ(crt::feof(f), 1);
    EXPECT_EQ(crt::ferror(f), 0);
    EXPECT_EQ(crt::fclose(f), 0);
}

TEST(CrtStream, ReadsAcrossBufferBoundariesAndLargeReads) {
    TempPc pc;
    std::string content;
    // 7 and 256 share no factor, so the bytes take all 256 values before repeating, and a piece
    // lost, doubled or shifted by less than 256 bytes changes the content.
    for (int i = 0; i < 300000; ++i) content += static_cast<char>(i * 7);
    pc.write("E:\\f.bin", content);
    // With pieces of 1000 + buffer / 3 the sizes give three relations: 1333 bytes against a buffer
    // of 1000 (larger), 2365 against 4096 (smaller), and 350525 against 1 MiB, which asks for more
    // than the whole file at once.
    for (std::size_t buffer : {std::size_t{1000}, std::size_t{4096}, std::size_t{1 << 20}}) {
        crt::FILE* f = crt::fopen("E:\\f.bin", "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(crt::setvbuf(f, buffer), 0);
        std::string got;
        std::vector<char> piece(1000 + buffer / 3);
        for (;;) {
            std::size_t n = crt::fread(piece.data(), 1, piece.size(), f);
            got.append(piece.data(), n);
            // A short count is the only way out of the loop. With 1333-byte pieces, 225 full reads
            // take 299925 bytes and the last one gets 75.
            if (n < piece.size()) break;
        }
        EXPECT_TRUE(crt::feof(f));
        EXPECT_EQ(got, content) << "buffer " << buffer;
        crt::fclose(f);
    }
}

TEST(CrtStream, SeekTellAndLength) {
    TempPc pc;
    pc.write("E:\\f.bin", "0123456789");
    crt::FILE* f = crt::fopen("E:\\f.bin", "rb");
    ASSERT_NE(f, nullptr);
    char c;
    ASSERT_EQ(crt::fread(&c, 1, 1, f), 1u);
    EXPECT_EQ(crt::ftell(f), 1);
    ASSERT_EQ(crt::fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(crt::ftell(f), 10);
    ASSERT_EQ(crt::fseek(f, 0, SEEK_SET), 0);
    ASSERT_EQ(crt::fread(&c, 1, 1, f), 1u);
    EXPECT_EQ(c, '0');
    // One byte has been read, so the position is 1 and the seek lands on 4. It must count from
    // what the caller has read, not from how far a buffer was filled ahead.
    ASSERT_EQ(crt::fseek(f, 3, SEEK_CUR), 0);
    ASSERT_EQ(crt::fread(&c, 1, 1, f), 1u);
    EXPECT_EQ(c, '4');
    crt::fclose(f);
}

TEST(CrtStream, WriteModesCreateAndEmpty) {
    TempPc pc;
    pc.write("E:\\f.bin", "old content");
    crt::FILE* f = crt::fopen("E:\\f.bin", "wb");
    ASSERT_NE(f, nullptr);
    // Opening with "wb" empties the file at once, before anything is written.
    EXPECT_EQ(pc.read("E:\\f.bin"), "");
    EXPECT_EQ(crt::fwrite("new", 1, 3, f), 3u);
    EXPECT_EQ(crt::ftell(f), 3);
    EXPECT_EQ(crt::fclose(f), 0);
    EXPECT_EQ(pc.read("E:\\f.bin"), "new");

    // The "x" demands a new file, and the one written above still exists.
    EXPECT_EQ(crt::fopen("E:\\f.bin", "wxb"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(crt::fopen("E:\\missing\\f.bin", "wb"), nullptr);
    EXPECT_EQ(crt::fopen("Q:\\f.bin", "rb"), nullptr);
}

TEST(CrtStream, WriteFailureOnAFullDriveSetsTheErrorIndicator) {
    TempPc pc;
    pc.host().failWritesAfter('E', 1500);
    crt::FILE* f = crt::fopen("E:\\f.bin", "wb");
    ASSERT_NE(f, nullptr);
    // A buffer smaller than one piece makes data reach the drive during the writes. The first 1000
    // bytes fit under the limit of 1500; the second piece crosses it.
    ASSERT_EQ(crt::setvbuf(f, 512), 0);
    std::string piece(1000, 'a');
    EXPECT_EQ(crt::fwrite(piece.data(), 1, piece.size(), f), 1000u);
    // The count is left unchecked here; the flush after it pushes out whatever is still held, so
    // the error must show by then.
    crt::fwrite(piece.data(), 1, piece.size(), f);
    crt::fflush(f);
    EXPECT_EQ(crt::ferror(f), 1);
    // The stream keeps why, though the write that filled the drive landed in part and said
    // nothing, and errno has moved on since.
    errno = 0;
    EXPECT_EQ(crt::ffailure(f).error, ENOSPC);
    EXPECT_EQ(crt::ffailure(f).reason, std::strerror(ENOSPC));
    // The stream is gone after fclose, so the reason has to come out through the caller's own
    // Failure.
    crt::Failure why;
    EXPECT_NE(crt::fclose(f, &why), 0);
    EXPECT_EQ(why.error, ENOSPC);
    // What fitted stays in the file: the first piece and 500 bytes of the second.
    EXPECT_EQ(pc.read("E:\\f.bin").size(), 1500u);
}

TEST(CrtStream, AFailedOpenTellsWhy) {
    TempPc pc;
    pc.host().cannotOpen("E:\\locked.bin");
    pc.write("E:\\locked.bin", "x");
    struct Case {
        const char* path;
        const char* mode;
        int error;
    };
    // The last case names a file that doesn't exist, yet expects EINVAL and not ENOENT: a bad mode
    // is reported ahead of a missing file.
    for (const Case& c : {Case{"E:\\missing.bin", "rb", ENOENT},
                          Case{"E:\\locked.bin", "rb", EACCES},
                          Case{"E:\\no\\folder.bin", "wb", ENOENT},
                          Case{"E:\\f.bin", "q", EINVAL}}) {
        SCOPED_TRACE(c.path);
        crt::Failure why;
        EXPECT_EQ(crt::fopen(c.path, c.mode, &why), nullptr);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(why.error, c.error);
        EXPECT_EQ(why.reason, std::strerror(c.error));
    }
}

// Starting the writeback writes out what the stream holds, so the file has it at once; a drive
// that is full shows at that call and stays an error.
TEST(CrtStream, StartWritebackWritesOutWhatTheStreamHolds) {
    TempPc pc;
    std::string content(5000, 'w');
    // Zero means no limit. That pass has to come first, because a limit set on the shared host
    // would otherwise still hold for it.
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{3000}}) {
        SCOPED_TRACE(limit);
        if (limit) pc.host().failWritesAfter('E', limit);
        crt::FILE* f = crt::fopen("E:\\back.bin", "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(crt::fwrite(content.data(), 1, content.size(), f), content.size());
        EXPECT_EQ(pc.read("E:\\back.bin"), "");  // still in the stream's buffer
        EXPECT_EQ(crt::startWriteback(f), limit ? -1 : 0);
        EXPECT_EQ(pc.read("E:\\back.bin"), content.substr(0, limit ? limit : content.size()));
        // With nothing new written, a second call succeeds again on the good drive and repeats the
        // failure on the full one.
        EXPECT_EQ(crt::startWriteback(f), limit ? -1 : 0);
        EXPECT_EQ(crt::fclose(f) == 0, limit == 0);
    }
    // A stream opened for reading has nothing to write out, and the call refuses it.
    crt::FILE* r = crt::fopen("E:\\back.bin", "rb");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(crt::startWriteback(r), -1);
    crt::fclose(r);
}

TEST(CrtLowLevel, OpenExistingWithoutTruncatingThenWriteAndSync) {
    TempPc pc;
    pc.write("E:\\f.bin", "abcdef");
    int fd = crt::open("E:\\f.bin", kWrite);
    ASSERT_GE(fd, 0);
    // Length 6 shows that opening with kWrite alone kept the content; the two bytes written next
    // replace "ab" in place.
    EXPECT_EQ(crt::lseek(fd, 0, SEEK_END), 6);
    EXPECT_EQ(crt::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(crt::write(fd, "XY", 2), 2);
    EXPECT_EQ(crt::commit(fd), 0);
    EXPECT_EQ(crt::close(fd), 0);
    EXPECT_EQ(pc.read("E:\\f.bin"), "XYcdef");
    // kWrite alone doesn't create a missing file either.
    EXPECT_EQ(crt::open("E:\\none.bin", kWrite), -1);
    EXPECT_EQ(crt::close(fd), -1);
}

TEST(CrtFind, ListsMatchesWithAttributes) {
    TempPc pc;
    pc.write("E:\\d\\a.txt", "1");
    pc.write("E:\\d\\.hidden", "22");
    pc.write("E:\\d\\B.LKF", "333");
    pc.mkdir("E:\\d\\sub");
    std::map<std::string, unsigned> seen;
    crt::FindData fd;
    auto h = crt::findfirst("E:\\d\\*.*", &fd);
    ASSERT_NE(h, -1);
    // findfirst has already filled in the first match, so it is recorded before findnext is asked
    // for another.
    do seen[fd.name] = fd.attrib;
    while (crt::findnext(h, &fd) == 0);
    crt::findclose(h);
    // Four entries means "*.*" also took "sub", which has no dot, and that no "." or ".." was
    // listed.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen["sub"] & win::FILE_ATTRIBUTE_DIRECTORY);
    // The test sets no attribute itself; the leading dot of the name is what makes the file
    // hidden.
    EXPECT_TRUE(seen[".hidden"] & win::FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(seen["a.txt"] & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_HIDDEN));

    EXPECT_EQ(crt::findfirst("E:\\nowhere\\*.*", &fd), -1);
}

TEST(CrtFind, WildcardsFollowWindows) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "noext", true},     {"*.*", "a.b.c", true},    {"*.lkf", "a.txt.LKF", true},
        {"*.lkf", "a.txt", false},  {"CD??????", "CD123456", true}, {"CD??????", "CD12345", false},
        {"a*z", "abcz", true},      {"a*z", "abc", false},     {"*", "", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(crt::wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace pellix
