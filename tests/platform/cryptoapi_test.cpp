// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in for the cryptographic service keeps the user's default key container as Windows
// does: missing in a fresh profile, made by CRYPT_NEWKEYSET, needed by a flags-0 acquire and not
// by CRYPT_VERIFYCONTEXT, so that a caller that forgets the retry fails here as on Windows.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "src/platform/cryptoapi.h"
#include "src/platform/folder_host.h"
#include "tests/support/host_kind.h"
#include "src/platform/native_fs.h"
#include "tests/support/temp_pc.h"
#include "src/platform/windows_calls.h"

namespace pellix::test {
namespace {

using namespace win;

// The acquire's last error, or 0 when it succeeded (the context is released again).
DWORD acquire(DWORD flags) {
    HCRYPTPROV prov = 0;
    SetLastError(0);
    if (!CryptAcquireContextA(&prov, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, flags))
        return GetLastError();
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    return 0;
}

TEST(KeyContainer, AFreshProfileHasNoneUntilNewKeysetMakesIt) {
    {
        TempPc pc;
        EXPECT_EQ(acquire(0), NTE_BAD_KEYSET);
        EXPECT_EQ(acquire(CRYPT_VERIFYCONTEXT), 0u);
        EXPECT_EQ(acquire(0), NTE_BAD_KEYSET) << "a verify context makes no container";
        EXPECT_EQ(acquire(CRYPT_NEWKEYSET), 0u);
        EXPECT_EQ(acquire(0), 0u);
        EXPECT_EQ(acquire(CRYPT_NEWKEYSET), NTE_EXISTS);
    }
    TempPc another;
    EXPECT_EQ(acquire(0), NTE_BAD_KEYSET) << "each simulated PC has its own";
}

TEST(KeyContainer, TheSelfTestNeedsNoneAndMakesNone) {
    TempPc pc;
    EXPECT_EQ(cryptoSelfTest(), "");
    EXPECT_FALSE(pc.host().defaultKeyContainerExists());
}

// On this machine the container is the user's: a marker in the user's configuration folder,
// which the next process finds.
TEST(KeyContainer, TheUsersContainerOutlivesTheProcess) {
    TempFolder home;
    std::string config = hostText(home.path() / "config");
    setEnvironment("XDG_CONFIG_HOME", config.c_str());
    std::string marker = native::userKeyContainerMarker();
    setEnvironment("XDG_CONFIG_HOME", nullptr);
    ASSERT_EQ(marker.rfind(config + "/", 0), 0u) << marker;

    auto first = std::make_unique<FolderHost>();
    first->setKeyContainerMarker(marker);
    EXPECT_FALSE(first->defaultKeyContainerExists());
    EXPECT_TRUE(first->makeDefaultKeyContainer());
    FolderHost next;
    next.setKeyContainerMarker(marker);
    EXPECT_TRUE(next.defaultKeyContainerExists());
}

// RC4 as it is published, with its state in plain view: what a saved state must equal and a
// restored one must go on from.
struct PlainRc4 {
    unsigned i = 0, j = 0;
    unsigned char s[256];
    explicit PlainRc4(const unsigned char* key, std::size_t length) {
        for (unsigned n = 0; n < 256; ++n) s[n] = static_cast<unsigned char>(n);
        for (unsigned n = 0, k = 0; n < 256; ++n) {
            k = (k + s[n] + key[n % length]) & 0xFF;
            std::swap(s[n], s[k]);
        }
    }
    unsigned char next() {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        return s[(s[i] + s[j]) & 0xFF];
    }
};

// A key under "abcd", as the engine makes it; the provider and hash are released at the end.
struct AbcdKey {
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    HCRYPTKEY key = 0;
    AbcdKey() {
        const BYTE pw[] = {'a', 'b', 'c', 'd'};
        EXPECT_TRUE(CryptAcquireContextA(&prov, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL,
                                         CRYPT_VERIFYCONTEXT) &&
                    CryptCreateHash(prov, CALG_MD5, 0, 0, &hash) && CryptHashData(hash, pw, 4, 0) &&
                    CryptDeriveKey(prov, CALG_RC4, hash, 0, &key));
    }
    ~AbcdKey() {
        CryptDestroyKey(key);
        CryptDestroyHash(hash);
        CryptReleaseContext(prov, 0);
    }
    // Enciphers n zero bytes: n bytes of the key stream.
    std::vector<BYTE> stream(DWORD n) {
        std::vector<BYTE> data(n);
        DWORD length = n;
        EXPECT_TRUE(CryptDecrypt(key, 0, FALSE, 0, data.data(), &length));
        return data;
    }
};

// The key the provider derives from "abcd": the first 5 bytes of its MD5, 11 zero bytes.
const unsigned char kAbcdKey[16] = {0xe2, 0xfc, 0x71, 0x4c, 0x47};

TEST(KeyStream, ASavedStateIsThePublishedStateAtThatPoint) {
    for (DWORD ran : {0u, 1u, 255u, 256u, 1000u, 70001u}) {
        AbcdKey key;
        key.stream(ran);
        KeyStreamState state;
        ASSERT_TRUE(saveKeyStream(key.key, state));
        PlainRc4 plain(kAbcdKey, sizeof kAbcdKey);
        for (DWORD n = 0; n < ran; ++n) plain.next();
        EXPECT_EQ(state.i, plain.i) << ran;
        EXPECT_EQ(state.j, plain.j) << ran;
        EXPECT_EQ(0, std::memcmp(state.permutation, plain.s, 256)) << ran;
    }
}

TEST(KeyStream, ARestoredKeyGoesOnFromTheStateEvenAfterAFinalCall) {
    AbcdKey ahead, behind;
    ahead.stream(123457);
    KeyStreamState state;
    ASSERT_TRUE(saveKeyStream(ahead.key, state));
    const std::vector<BYTE> expected = ahead.stream(5000);
    BYTE scratch[3] = {};
    DWORD length = sizeof scratch;
    ASSERT_TRUE(CryptDecrypt(behind.key, 0, TRUE, 0, scratch, &length));  // starts afresh next
    ASSERT_TRUE(restoreKeyStream(behind.key, state));
    EXPECT_EQ(behind.stream(5000), expected);
}

TEST(KeyStream, WhatIsNoStateOrNoKeyIsRefused) {
    AbcdKey key;
    KeyStreamState state;
    ASSERT_TRUE(saveKeyStream(key.key, state));
    const std::vector<BYTE> expected = key.stream(64);
    KeyStreamState broken = state;
    broken.permutation[7] = broken.permutation[8];
    EXPECT_FALSE(restoreKeyStream(key.key, broken));
    EXPECT_FALSE(restoreKeyStream(key.key + 999, state));
    EXPECT_FALSE(saveKeyStream(key.key + 999, state));
    ASSERT_TRUE(restoreKeyStream(key.key, state));
    EXPECT_EQ(key.stream(64), expected) << "a good state still goes back after the refusals";
}

}  // namespace
}  // namespace pellix::test
