// SPDX-License-Identifier: GPL-3.0-or-later
// Files past 2 GiB and 4 GiB, sparse on the host. Minutes of work and many GiB of disk, so only
// with PELLIX_LARGE_TESTS=1.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/crypto/crypto_fixture.h"

namespace pellix::test {
namespace {

using LargeFileTest = CryptoTest;

// Reads in blocks of 1 MiB. A file that cannot be opened returns true with size 0, so the caller
// must check the size as well.
bool allZero(const std::filesystem::path& file, std::uint64_t& size) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    size = 0;
    bool zero = true;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last, partial read sets the stream's fail state, but its bytes still count: 2^31 + 7
        // ends with a block of 7.
        auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got && zero; ++i) zero = block[i] == 0;
        size += got;
    }
    return zero;
}

TEST_F(LargeFileTest, SparseFilesPast2And4GiBRoundTrip) {
    const char* on = std::getenv("PELLIX_LARGE_TESTS");
    if (!on || std::string(on) != "1") GTEST_SKIP() << "set PELLIX_LARGE_TESTS=1 to run";
    for (std::uint64_t size : {(1ull << 31) + 7, (1ull << 32) + 5}) {
        SCOPED_TRACE(size);
        put("E:\\big.bin", "");
        // Growing the empty file gives zeros without writing them.
        std::filesystem::resize_file(pc.hostPath("E:\\big.bin"), size);

        ASSERT_EQ(encryptFile("E:\\big.bin", "E:\\big.lkf", "abcd"), 1);
        // Each file goes as soon as it has been used, to keep the disk space down.
        std::filesystem::remove(pc.hostPath("E:\\big.bin"));
        ContainerHeader h;
        ASSERT_EQ(readContainerHeader("E:\\big.lkf", h), HeaderStatus::Ok);
        EXPECT_EQ(h.plainLength, plainLengthField(size));
        // The fixed header, the name big.bin, the length byte and the password come to 28 bytes on
        // top of the size.
        EXPECT_EQ(h.fileSize, 16 + 7 + 1 + 4 + size);

        ASSERT_EQ(decryptFile("E:\\big.lkf", "E:\\back.bin", "abcd"), 1);
        std::filesystem::remove(pc.hostPath("E:\\big.lkf"));
        std::uint64_t back = 0;
        EXPECT_TRUE(allZero(pc.hostPath("E:\\back.bin"), back));
        EXPECT_EQ(back, size);
        std::filesystem::remove(pc.hostPath("E:\\back.bin"));
    }
}

}  // namespace
}  // namespace pellix::test
