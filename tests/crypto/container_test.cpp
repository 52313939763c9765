// SPDX-License-Identifier: GPL-3.0-or-later
// The container test and the header reader.

#include <cstring>
#include <limits>

#include "tests/crypto/crypto_fixture.h"

namespace pellix::test {
namespace {

using ContainerTest = CryptoTest;

// Checks isEncryptedFile, readContainerHeader and plainLengthField, mostly on the example
// container and damaged copies of it. A case puts its bytes on the simulated PC, calls the
// function and compares what comes back. The damage is made by cutting the example with substr or
// by overwriting its name length through withNameLength, which gets the field's little-endian
// bytes from le32: 600 becomes 58 02 00 00.
std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// The 36-byte example container (a.txt, 10 bytes, password "abcd") with its name length
// replaced.
std::string withNameLength(std::uint32_t n) {
    // The name length takes bytes 12 to 15 and the name starts at 16. Four bytes replace four, so
    // the file stays 36 bytes long whatever length it claims.
    std::string c = vectorFile("a.txt.lkf");
    return c.replace(12, 4, le32(n));
}

TEST_F(ContainerTest, IsEncryptedFileLooksAtTheFirstFourBytesOnly) {
    const std::string magic = "\xCE\xFA\xAF\xEC";
    struct Case {
        const char* path;
        std::string content;
        bool expected;
    };
    const Case cases[] = {
        {"E:\\short.bin", magic.substr(0, 3), false},
        {"E:\\empty.bin", "", false},
        {"E:\\magic-only.bin", magic, true},
        {"E:\\magic-then-junk.bin", magic + "not a header", true},
        {"E:\\swapped.bin", "\xEC\xAF\xFA\xCE" + vectorFile("a.txt.lkf").substr(4), false},
        {"E:\\plain.txt.lkf", "just some text", false},
        {"E:\\no-extension", vectorFile("a.txt.lkf"), true},
    };
    for (const auto& c : cases) {
        put(c.path, c.content);
        EXPECT_EQ(isEncryptedFile(c.path), c.expected) << c.path;
    }

    // Whatever cannot be opened or read counts as not encrypted; the caller gets false and no
    // reason.
    pc.mkdir("E:\\folder.lkf");
    EXPECT_FALSE(isEncryptedFile("E:\\folder.lkf"));
    EXPECT_FALSE(isEncryptedFile("E:\\missing.lkf"));
    EXPECT_FALSE(isEncryptedFile("Q:\\no-such-drive.lkf"));
    // The content is a valid container, so false can only come from the failing read.
    put("E:\\locked.lkf", vectorFile("a.txt.lkf"));
    pc.host().cannotRead("E:\\locked.lkf");
    EXPECT_FALSE(isEncryptedFile("E:\\locked.lkf"));
    // The test only looks; it changes nothing.
    EXPECT_EQ(pc.read("E:\\no-extension"), vectorFile("a.txt.lkf"));
}

TEST_F(ContainerTest, HeaderOfTheExampleContainer) {
    put("E:\\a.txt.lkf", vectorFile("a.txt.lkf"));
    ContainerHeader h;
    ASSERT_EQ(readContainerHeader("E:\\a.txt.lkf", h), HeaderStatus::Ok);
    EXPECT_EQ(std::string(h.formatVersion, 4), "0100");
    EXPECT_EQ(h.plainLength, 10u);
    EXPECT_EQ(h.nameLength, 5u);
    EXPECT_EQ(h.name, "a.txt");
    EXPECT_TRUE(h.nameComplete);
    // 16 bytes of fixed fields plus the 5 of the name. The remaining 15 of the 36 bytes are the
    // body, for a plain text of 10.
    EXPECT_EQ(h.bodyOffset, 21u);
    EXPECT_EQ(h.fileSize, 36u);
}

TEST_F(ContainerTest, DamagedHeadersAreReportedWithoutReadingPastTheFile) {
    const std::string c = vectorFile("a.txt.lkf");
    struct Case {
        const char* what;
        std::string content;
        std::size_t maxName;
        HeaderStatus status;
        std::string name;
        bool nameComplete;
    };
    // A name cut by the end of the file is returned as far as it goes: 18 bytes leave "a.", and a
    // claimed length of 30 gives the 20 bytes there are. A length of 0xFFFFFFF0 is over the limit
    // too, yet it reports Truncated; NameTooLong needs the name to be in the file, as with 600.
    // The limit itself is allowed, so 5 passes for "a.txt" and 4 does not.
    const Case cases[] = {
        {"plain text", "hello, world, this is text", 511, HeaderStatus::NotContainer, "", false},
        {"three bytes", c.substr(0, 3), 511, HeaderStatus::NotContainer, "", false},
        {"magic only", c.substr(0, 4), 511, HeaderStatus::Truncated, "", false},
        {"ends in the fixed fields", c.substr(0, 15), 511, HeaderStatus::Truncated, "", false},
        {"ends in the name", c.substr(0, 18), 511, HeaderStatus::Truncated, "a.", false},
        {"name runs past the end", withNameLength(30), 511, HeaderStatus::Truncated, c.substr(16),
         false},
        {"name length near 2^32", withNameLength(0xFFFFFFF0u), 511, HeaderStatus::Truncated, "",
         false},
        {"name over the limit", withNameLength(600) + std::string(600, 'n'), 511,
         HeaderStatus::NameTooLong, "", false},
        {"name over a smaller limit", c, 4, HeaderStatus::NameTooLong, "", false},
        {"name at the limit", c, 5, HeaderStatus::Ok, "a.txt", true},
        {"no body at all", c.substr(0, 21), 511, HeaderStatus::Ok, "a.txt", true},
        {"empty name", withNameLength(0), 511, HeaderStatus::Ok, "", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        put("E:\\c.lkf", k.content);
        // A new header for each case keeps a name read earlier from passing as this one's.
        ContainerHeader h;
        EXPECT_EQ(readContainerHeader("E:\\c.lkf", h, k.maxName), k.status);
        EXPECT_EQ(h.name, k.name);
        EXPECT_EQ(h.nameComplete, k.nameComplete);
        // The file size is filled in whatever the status, even for a file that is no container.
        EXPECT_EQ(h.fileSize, k.content.size());
    }

    ContainerHeader h;
    EXPECT_EQ(readContainerHeader("E:\\missing.lkf", h), HeaderStatus::CannotOpen);
    pc.mkdir("E:\\folder.lkf");
    EXPECT_EQ(readContainerHeader("E:\\folder.lkf", h), HeaderStatus::CannotOpen);
}

// Cutting the length to 32 bits would turn 0x100000005 into 5, the length of a tiny file. The
// field stops at 0xFFFFFFFF instead, so that value means 4 GiB less one byte or more.
TEST(PlainLengthField, HoldsTheLengthBelow4GiBAndSaturatesFromThereOn) {
    const std::pair<std::uint64_t, std::uint32_t> cases[] = {
        {0, 0},
        {10, 10},
        {0x80000000ull, 0x80000000u},
        {0xFFFFFFFFull, 0xFFFFFFFFu},
        {0x100000000ull, 0xFFFFFFFFu},
        {0x100000005ull, 0xFFFFFFFFu},
        {std::numeric_limits<std::uint64_t>::max(), 0xFFFFFFFFu},
    };
    for (auto [length, field] : cases) EXPECT_EQ(plainLengthField(length), field) << length;
}

}  // namespace
}  // namespace pellix::test
