// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The cryptographic service in the CryptoAPI shape the engine calls, standing in for
// "Microsoft Base Cryptographic Provider v1.0" on OpenSSL 3 libcrypto's MD5 and RC4 functions,
// which need no configuration file, provider or algorithm fetch, so that the first file of a
// process costs no more than any other. CryptDeriveKey(CALG_RC4, flags 0) gives that
// provider's 40-bit key: the first 5 bytes of the hash, then 11 zero bytes of salt, as a 16-byte
// RC4 key. A key's stream runs on across calls while Final is false and starts afresh after a
// call with Final true. Failures set the last error and return FALSE.

#include <cstddef>
#include <string>

#include "src/platform/win_types.h"

namespace win {

BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD provType,
                          DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);
BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);
BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* dataLength, DWORD bufferLength);
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* dataLength);

}  // namespace win

namespace pellix {

// Why the service could not be had, in plain words ("" when it can): the tool and the program
// say this instead of failing without a reason.
std::string cryptoServiceProblem();

// Known-answer self-test of MD5, the key derivation and RC4; "" when it passes, else what failed.
std::string cryptoSelfTest();

#ifndef _WIN32
// Where an RC4 key's stream stands: the two indexes and the permutation, 258 bytes. Every
// container under one password is enciphered with the same stream, so a reader that moves
// about in bodies keeps such states along the stream and starts from the nearest one instead
// of from the first byte. Only this stand-in has them; Windows' own service would take copies
// of a key (CryptDuplicateKey) instead.
struct KeyStreamState {
    unsigned char i = 0;
    unsigned char j = 0;
    unsigned char permutation[256] = {};
};
inline constexpr std::size_t kKeyStreamStateSize = 258;
static_assert(sizeof(KeyStreamState) == kKeyStreamStateSize);

// The state of the key's stream after the bytes it has enciphered so far (a key whose stream
// starts afresh on its next call gives the state of its first byte). False, with the last error
// set, for an unknown handle.
[[nodiscard]] bool saveKeyStream(win::HCRYPTKEY key, KeyStreamState& out);
// Puts the key's stream where state says: its next call goes on from there, Final or not. False
// for an unknown handle, or a state that is no permutation.
[[nodiscard]] bool restoreKeyStream(win::HCRYPTKEY key, const KeyStreamState& state);
#endif

}  // namespace pellix
