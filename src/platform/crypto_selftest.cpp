// SPDX-License-Identifier: GPL-3.0-or-later
// The known-answer test of the cryptographic service, whichever stands behind the calls.

#include <cstring>

#include "src/platform/cryptoapi.h"

namespace pellix {

// The test keeps no key container and needs none: CRYPT_VERIFYCONTEXT works in a fresh user
// profile, where a flags-0 acquire fails until the engine has made the default container.
std::string cryptoSelfTest() {
    using namespace win;
    if (std::string problem = cryptoServiceProblem(); !problem.empty()) return problem;
    // A known answer: the key that the Windows provider derives from the password "abcd" (the
    // first 5 bytes of MD5 e2fc714c47..., then 11 zero bytes) enciphers 8 zero bytes to these.
    static const BYTE expected[8] = {0xff, 0x97, 0xf0, 0x5b, 0x62, 0x3f, 0xf4, 0xf8};
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    HCRYPTKEY key = 0;
    std::string result;
    BYTE data[8] = {};
    DWORD len = sizeof data;
    const BYTE pw[] = {'a', 'b', 'c', 'd'};
    if (!CryptAcquireContextA(&prov, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) ||
        !CryptCreateHash(prov, CALG_MD5, 0, 0, &hash) || !CryptHashData(hash, pw, 4, 0) ||
        !CryptDeriveKey(prov, CALG_RC4, hash, 0, &key) ||
        !CryptEncrypt(key, 0, TRUE, 0, data, &len, sizeof data)) {
        result = "the cryptographic service failed its self-test calls";
    } else if (len != 8 || std::memcmp(data, expected, 8) != 0) {
        result = "the cryptographic service gives a wrong RC4 key stream";
    }
    if (key) CryptDestroyKey(key);
    if (hash) CryptDestroyHash(hash);
    if (prov) CryptReleaseContext(prov, 0);
    return result;
}

}  // namespace pellix
