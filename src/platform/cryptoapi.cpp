#include "cryptoapi.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "win.h"

namespace {

using namespace win;

// One library context for the service, with the default provider for MD5 and the legacy
// provider for RC4; nothing else in the process is affected by loading them.
struct Service {
    OSSL_LIB_CTX* libctx = nullptr;
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;
    EVP_MD* md5 = nullptr;
    EVP_CIPHER* rc4 = nullptr;
    std::string problem;

    Service() {
        libctx = OSSL_LIB_CTX_new();
        if (!libctx) {
            problem = "OpenSSL could not set up a library context.";
            return;
        }
        defaultProvider = OSSL_PROVIDER_load(libctx, "default");
        legacyProvider = OSSL_PROVIDER_load(libctx, "legacy");
        if (defaultProvider) md5 = EVP_MD_fetch(libctx, "MD5", nullptr);
        if (legacyProvider) rc4 = EVP_CIPHER_fetch(libctx, "RC4", nullptr);
        ERR_clear_error();
        if (!md5)
            problem = "OpenSSL's default provider offers no MD5, which the container format needs.";
        else if (!legacyProvider)
            problem =
                "OpenSSL's legacy provider (legacy.so) cannot be loaded; the container format needs "
                "its RC4 cipher. Install the OpenSSL legacy provider (Debian: libssl3) or point "
                "OPENSSL_MODULES at the folder that holds legacy.so.";
        else if (!rc4)
            problem = "OpenSSL's legacy provider offers no RC4, which the container format needs.";
    }
    ~Service() {
        EVP_CIPHER_free(rc4);
        EVP_MD_free(md5);
        if (legacyProvider) OSSL_PROVIDER_unload(legacyProvider);
        if (defaultProvider) OSSL_PROVIDER_unload(defaultProvider);
        OSSL_LIB_CTX_free(libctx);
    }
    bool usable() const { return problem.empty(); }
};

Service& service() {
    static Service s;
    return s;
}

struct Provider {};

struct Hash {
    EVP_MD_CTX* ctx = nullptr;
    bool finished = false;  // a key was derived: the value is fixed from then on
    unsigned char value[16] = {};
    ~Hash() {
        EVP_MD_CTX_free(ctx);
        OPENSSL_cleanse(value, sizeof value);
    }
};

struct Key {
    unsigned char material[16] = {};  // 5 bytes of hash value, 11 zero bytes of salt
    EVP_CIPHER_CTX* ctx = nullptr;
    bool fresh = true;  // the stream starts at its first byte on the next call
    ~Key() {
        EVP_CIPHER_CTX_free(ctx);  // frees and clears the key schedule
        OPENSSL_cleanse(material, sizeof material);
    }
};

std::mutex handlesMutex;
std::map<ULONG_PTR, std::unique_ptr<Provider>> providers;
std::map<ULONG_PTR, std::unique_ptr<Hash>> hashes;
std::map<ULONG_PTR, std::unique_ptr<Key>> keys;
ULONG_PTR nextHandle = 0x100;

template <class T>
T* find(std::map<ULONG_PTR, std::unique_ptr<T>>& table, ULONG_PTR h) {
    auto it = table.find(h);
    return it == table.end() ? nullptr : it->second.get();
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

bool restartStream(Key& k) {
    if (!k.ctx) k.ctx = EVP_CIPHER_CTX_new();
    if (!k.ctx) return false;
    if (EVP_CipherInit_ex2(k.ctx, service().rc4, k.material, nullptr, 1, nullptr) != 1) return false;
    k.fresh = false;
    return true;
}

BOOL crypt(HCRYPTKEY key, BOOL final, BYTE* data, DWORD* length) {
    std::lock_guard lock(handlesMutex);
    Key* k = find(keys, key);
    if (!k) return fail(static_cast<DWORD>(NTE_BAD_KEY));
    if (!length) return fail(ERROR_INVALID_PARAMETER);
    if (k->fresh && !restartStream(*k)) return fail(static_cast<DWORD>(NTE_BAD_KEY));
    if (*length > 0) {
        int out = 0;
        if (!data || EVP_CipherUpdate(k->ctx, data, &out, data, static_cast<int>(*length)) != 1 ||
            static_cast<DWORD>(out) != *length) {
            ERR_clear_error();
            return fail(static_cast<DWORD>(NTE_BAD_KEY));
        }
    }
    // After the final piece the key begins its stream afresh, as the Windows provider does.
    if (final) k->fresh = true;
    return TRUE;
}

}  // namespace

namespace win {

BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR, LPCSTR provider, DWORD provType, DWORD flags) {
    if (!prov) return fail(ERROR_INVALID_PARAMETER);
    *prov = 0;
    if (provType != PROV_RSA_FULL) return fail(static_cast<DWORD>(NTE_BAD_UID));
    if (provider && std::strcmp(provider, MS_DEF_PROV_A) != 0)
        return fail(static_cast<DWORD>(NTE_PROV_DLL_NOT_FOUND));
    if (flags & ~(CRYPT_NEWKEYSET | CRYPT_VERIFYCONTEXT)) return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    if (!service().usable()) return fail(static_cast<DWORD>(NTE_PROV_DLL_NOT_FOUND));
    // The service keeps no key containers: the user's default container always exists, so the
    // first attempt succeeds and CRYPT_NEWKEYSET is accepted as well.
    std::lock_guard lock(handlesMutex);
    ULONG_PTR h = nextHandle++;
    providers[h] = std::make_unique<Provider>();
    *prov = h;
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
    if (flags != 0) return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    std::lock_guard lock(handlesMutex);
    if (!providers.erase(prov)) return fail(static_cast<DWORD>(NTE_BAD_UID));
    return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
    if (!hash) return fail(ERROR_INVALID_PARAMETER);
    *hash = 0;
    if (alg != CALG_MD5) return fail(static_cast<DWORD>(NTE_BAD_ALGID));
    if (key != 0 || flags != 0) return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    std::lock_guard lock(handlesMutex);
    if (!find(providers, prov)) return fail(static_cast<DWORD>(NTE_BAD_UID));
    auto h = std::make_unique<Hash>();
    h->ctx = EVP_MD_CTX_new();
    if (!h->ctx || EVP_DigestInit_ex2(h->ctx, service().md5, nullptr) != 1) {
        ERR_clear_error();
        return fail(static_cast<DWORD>(NTE_BAD_ALGID));
    }
    ULONG_PTR id = nextHandle++;
    hashes[id] = std::move(h);
    *hash = id;
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
    if (flags != 0) return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    std::lock_guard lock(handlesMutex);
    Hash* h = find(hashes, hash);
    if (!h) return fail(static_cast<DWORD>(NTE_BAD_HASH));
    if (h->finished) return fail(static_cast<DWORD>(NTE_BAD_HASH));
    if (length && (!data || EVP_DigestUpdate(h->ctx, data, length) != 1)) {
        ERR_clear_error();
        return fail(static_cast<DWORD>(NTE_BAD_HASH));
    }
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
    std::lock_guard lock(handlesMutex);
    if (!hashes.erase(hash)) return fail(static_cast<DWORD>(NTE_BAD_HASH));
    return TRUE;
}

BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key) {
    if (!key) return fail(ERROR_INVALID_PARAMETER);
    *key = 0;
    if (alg != CALG_RC4) return fail(static_cast<DWORD>(NTE_BAD_ALGID));
    // Flags 0 means the provider's default: a 40-bit key with 88 bits of zero salt.
    if (flags != 0) return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    std::lock_guard lock(handlesMutex);
    if (!find(providers, prov)) return fail(static_cast<DWORD>(NTE_BAD_UID));
    Hash* h = find(hashes, hash);
    if (!h) return fail(static_cast<DWORD>(NTE_BAD_HASH));
    if (!h->finished) {
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(h->ctx, h->value, &n) != 1 || n != 16) {
            ERR_clear_error();
            return fail(static_cast<DWORD>(NTE_BAD_HASH));
        }
        h->finished = true;
    }
    auto k = std::make_unique<Key>();
    std::memcpy(k->material, h->value, 5);
    k->ctx = EVP_CIPHER_CTX_new();
    if (!k->ctx || !restartStream(*k)) {
        ERR_clear_error();
        return fail(static_cast<DWORD>(NTE_BAD_KEY));
    }
    ULONG_PTR id = nextHandle++;
    keys[id] = std::move(k);
    *key = id;
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
    std::lock_guard lock(handlesMutex);
    if (!keys.erase(key)) return fail(static_cast<DWORD>(NTE_BAD_KEY));
    return TRUE;
}

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* dataLength, DWORD bufferLength) {
    if (hash != 0 || flags != 0) return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    // A stream cipher needs no room beyond the data.
    if (dataLength && *dataLength > bufferLength) return fail(ERROR_MORE_DATA);
    return crypt(key, final, data, dataLength);
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* dataLength) {
    if (hash != 0 || flags != 0) return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    return crypt(key, final, data, dataLength);
}

}  // namespace win

namespace pellix {

std::string cryptoServiceProblem() { return service().problem; }

}  // namespace pellix
