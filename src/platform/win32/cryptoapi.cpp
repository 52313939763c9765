// SPDX-License-Identifier: GPL-3.0-or-later
// The cryptographic service on Windows is the system's own: each call goes to advapi32 as it is,
// and its error becomes the program's last error.

#include "src/platform/cryptoapi.h"

#include "src/platform/windows_calls.h"
#include "src/platform/win32/win32_error.h"

// Last: the system header's macros would spoil the program's constants in the headers above.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>

namespace win {

namespace {

BOOL result(::BOOL ok) {
    SetLastError(ok ? 0 : static_cast<DWORD>(::GetLastError()));
    return ok ? 1 : 0;
}

// Handles are ULONG_PTR on both sides, but a 32-bit build spells the system's unsigned long and
// the program's unsigned int: out-handles go through a value of the system's type.
template <class Ours, class Call>
BOOL withHandle(Ours* out, Call call) {
    ::ULONG_PTR h = 0;
    BOOL ok = result(call(out ? &h : nullptr));
    if (out) *out = static_cast<Ours>(h);
    return ok;
}

}  // namespace

BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD provType,
                          DWORD flags) {
    return withHandle(prov, [&](::HCRYPTPROV* h) {
        return ::CryptAcquireContextA(h, container, provider, provType, flags);
    });
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
    return result(::CryptReleaseContext(prov, flags));
}

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
    return withHandle(hash, [&](::HCRYPTHASH* h) { return ::CryptCreateHash(prov, alg, key, flags, h); });
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
    return result(::CryptHashData(hash, data, length, flags));
}

BOOL CryptDestroyHash(HCRYPTHASH hash) { return result(::CryptDestroyHash(hash)); }

BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key) {
    return withHandle(key, [&](::HCRYPTKEY* h) { return ::CryptDeriveKey(prov, alg, hash, flags, h); });
}

BOOL CryptDestroyKey(HCRYPTKEY key) { return result(::CryptDestroyKey(key)); }

// The system's DWORD is an unsigned long, the program's an unsigned int of the same width.
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* dataLength, DWORD bufferLength) {
    ::DWORD length = dataLength ? *dataLength : 0;
    BOOL ok = result(::CryptEncrypt(key, hash, final, flags, data, dataLength ? &length : nullptr,
                                    bufferLength));
    if (dataLength) *dataLength = static_cast<DWORD>(length);
    return ok;
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* dataLength) {
    ::DWORD length = dataLength ? *dataLength : 0;
    BOOL ok = result(::CryptDecrypt(key, hash, final, flags, data, dataLength ? &length : nullptr));
    if (dataLength) *dataLength = static_cast<DWORD>(length);
    return ok;
}

}  // namespace win

namespace pellix {

std::string cryptoServiceProblem() {
    // Asking for a context that needs no key container shows whether the provider is there.
    ::HCRYPTPROV prov = 0;
    if (::CryptAcquireContextA(&prov, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        ::CryptReleaseContext(prov, 0);
        return "";
    }
    return "Windows offers no \"Microsoft Base Cryptographic Provider v1.0\": " +
           win32::errorText(::GetLastError());
}

}  // namespace pellix
