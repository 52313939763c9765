// SPDX-License-Identifier: GPL-3.0-or-later
// The mount's key stream at any offset, against the stream run straight from its first byte:
// with a table small enough to fill and double its interval many times, reads in any order and
// from several threads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "src/platform/cryptoapi.h"
#include "src/tools/lkf/mount/key_stream.h"
#include "src/platform/windows_calls.h"

namespace lkf::test {
namespace {

using namespace win;

// n bytes of the stream of the password's key, run straight through the service.
std::vector<unsigned char> straightStream(const char* password, std::size_t n) {
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    HCRYPTKEY key = 0;
    std::vector<unsigned char> data(n);
    DWORD length = static_cast<DWORD>(n);
    EXPECT_TRUE(CryptAcquireContextA(&prov, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL,
                                     CRYPT_VERIFYCONTEXT) &&
                CryptCreateHash(prov, CALG_MD5, 0, 0, &hash) &&
                CryptHashData(hash, reinterpret_cast<const BYTE*>(password),
                              static_cast<DWORD>(std::strlen(password)), 0) &&
                CryptDeriveKey(prov, CALG_RC4, hash, 0, &key) &&
                CryptDecrypt(key, 0, FALSE, 0, data.data(), &length));
    CryptDestroyKey(key);
    CryptDestroyHash(hash);
    CryptReleaseContext(prov, 0);
    return data;
}

constexpr std::size_t kLength = 9u << 20;

class KeyStreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { reference = new std::vector<unsigned char>(straightStream("abcd", kLength)); }
    static void TearDownTestSuite() { delete reference; }

    // Deciphers zeros at [at, at + n): the stream itself, which must be the reference's.
    static bool matches(KeyStream& ks, std::uint64_t at, std::size_t n) {
        std::vector<unsigned char> data(n);
        if (!ks.decipher(at, data.data(), n)) return false;
        return std::equal(data.begin(), data.end(), reference->begin() + static_cast<long>(at));
    }

    static std::vector<unsigned char>* reference;
};
std::vector<unsigned char>* KeyStreamTest::reference = nullptr;

TEST_F(KeyStreamTest, ReadsInAnyOrderGiveTheStraightStream) {
    // Four checkpoints at 64 KiB to begin with: 9 MiB doubles the interval seven times.
    KeyStream ks(4, 64 * 1024);
    ASSERT_TRUE(ks.open("abcd", 4));
    std::mt19937_64 rng(3);
    for (int k = 0; k < 400; ++k) {
        const std::size_t n = 1 + rng() % 70000;
        const std::uint64_t at = rng() % (kLength - n);
        ASSERT_TRUE(matches(ks, at, n)) << "at " << at << ", " << n << " bytes";
    }
    // Front to back across every boundary, and the very first and last bytes.
    for (std::uint64_t at = 0; at + 100000 <= kLength; at += 100000) ASSERT_TRUE(matches(ks, at, 100000));
    EXPECT_TRUE(matches(ks, 0, 1));
    EXPECT_TRUE(matches(ks, kLength - 1, 1));
}

TEST_F(KeyStreamTest, PreparedCheckpointsStayWithinTheirTable) {
    KeyStream ks(4, 64 * 1024);
    ASSERT_TRUE(ks.open("abcd", 4));
    std::atomic<bool> stop{false};
    ks.prepare(kLength, stop);
    EXPECT_GE(ks.reach(), kLength);
    // Four states cover the reach: the interval has grown to a third of it or more.
    EXPECT_GE(ks.interval() * 3, ks.reach());
    EXPECT_TRUE(matches(ks, kLength - 5000, 5000));
    EXPECT_TRUE(matches(ks, 12345, 5000));
}

TEST_F(KeyStreamTest, ReadersSideBySide) {
    KeyStream ks(8, 256 * 1024);
    ASSERT_TRUE(ks.open("abcd", 4));
    std::atomic<int> bad{0};
    std::atomic<bool> stop{false};
    std::thread preparer([&] { ks.prepare(kLength, stop); });
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            std::mt19937_64 rng(t);
            // Two front to back, two anywhere.
            std::uint64_t at = t * 1000003 % (kLength / 2);
            for (int k = 0; k < 60; ++k) {
                const std::size_t n = 1 + rng() % 65536;
                if (t >= 2) at = rng() % (kLength - n);
                if (at + n > kLength) break;
                if (!matches(ks, at, n)) ++bad;
                if (t < 2) at += n;
            }
        });
    for (auto& r : readers) r.join();
    stop = true;
    preparer.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(KeyStreamTest, TheKeyIsThePasswordsFirstSixteenBytes) {
    KeyStream ks;
    ASSERT_TRUE(ks.open("0123456789ABCDEFGHIJ", 20));
    EXPECT_EQ(ks.passwordLength(), 16u);
    EXPECT_STREQ(ks.password(), "0123456789ABCDEF");
    const std::vector<unsigned char> stream = straightStream("0123456789ABCDEF", 3000);
    std::vector<unsigned char> data(1000);
    ASSERT_TRUE(ks.decipher(2000, data.data(), data.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), stream.begin() + 2000));
}

}  // namespace
}  // namespace lkf::test
