// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in for the cryptographic service keeps the user's default key container as Windows
// does: missing in a fresh profile, made by CRYPT_NEWKEYSET, needed by a flags-0 acquire and not
// by CRYPT_VERIFYCONTEXT, so that a caller that forgets the retry fails here as on Windows.

#include <gtest/gtest.h>

#include "cryptoapi.h"
#include "folder_host.h"
#include "host_kind.h"
#include "native_fs.h"
#include "temp_pc.h"
#include "win.h"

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

}  // namespace
}  // namespace pellix::test
