// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/cryptoapi.h"

// MD5 and RC4 are taken from libcrypto's own functions, not through its providers: fetching them
// from a provider costs a process over a millisecond before the first byte (the name tables,
// the legacy module), which would be most of the work for a small file. The functions are the
// same code the providers run, and need no set-up.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/opensslconf.h>
#include <openssl/rc4.h>

#if defined(OPENSSL_NO_MD5) || defined(OPENSSL_NO_RC4) || defined(OPENSSL_NO_DEPRECATED_3_0)
#error "the cryptographic service needs libcrypto's MD5 and RC4 functions"
#endif

#include <cstring>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "src/platform/host.h"
#include "src/platform/windows_calls.h"

namespace {

using namespace win;

// Set up once per process, on first use, from whichever thread comes first.
struct Service {
    std::string problem;

    Service() {
        // Nothing here reads OpenSSL's configuration file: the service needs none, and a broken
        // or slow one must not keep a container from opening.
        if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
            problem = "OpenSSL's libcrypto could not be initialised.";
    }
    bool usable() const { return problem.empty(); }
};

Service& service() {
    static Service s;
    return s;
}

struct Provider {};

struct Hash {
    MD5_CTX ctx {};
    bool finished = false;  // a key was derived: the value is fixed from then on
    unsigned char value[16] = {};
    ~Hash() {
        OPENSSL_cleanse(&ctx, sizeof ctx);
        OPENSSL_cleanse(value, sizeof value);
    }
};

struct Key {
    unsigned char material[16] = {};  // 5 bytes of hash value, 11 zero bytes of salt
    RC4_KEY state {};
    bool fresh = true;  // the stream starts at its first byte on the next call
    ~Key() {
        OPENSSL_cleanse(&state, sizeof state);
        OPENSSL_cleanse(material, sizeof material);
    }
};

// Held for a few map operations at a time, by every worker of a run of many files several times
// a file as its handles come and go: a waiter that went to sleep in the kernel for so short a
// hold, and had to be woken, cost more than the holds themselves. So a waiter spins, then gives
// its core away, and never sleeps. Look-ups are rare (each thread remembers its last key) and
// take it as the changes do.
class TableLock {
  public:
    void lock() {
        for (unsigned spins = 0; held_.exchange(true, std::memory_order_acquire);) {
            while (held_.load(std::memory_order_relaxed)) {
                if (++spins < 64)
                    pause();
                else
                    std::this_thread::yield();
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

  private:
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::atomic<bool> held_{false};
};

// The handles of every kind, changed as they come and go.
TableLock handlesMutex;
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

void restartStream(Key& k) {
    RC4_set_key(&k.state, sizeof k.material, k.material);
    k.fresh = false;
}

// Counts the keys destroyed: a thread's remembered key stands only while no key has gone since.
std::atomic<std::uint64_t> keysDestroyed{0};

// The key a thread used last. A body is ciphered in pieces of 1000 bytes, each its own call:
// looking each one up under the table's lock had every thread of a run of many files take that
// one lock a thousand times a megabyte. Handles are never given twice, so the remembered key is
// the handle's for as long as no key is destroyed.
struct LastKey {
    HCRYPTKEY handle = 0;
    Key* key = nullptr;
    std::uint64_t destroyed = 0;
};
thread_local LastKey lastKey;

Key* findKey(HCRYPTKEY handle) {
    const std::uint64_t destroyed = keysDestroyed.load(std::memory_order_acquire);
    if (lastKey.key && lastKey.handle == handle && lastKey.destroyed == destroyed)
        return lastKey.key;
    std::lock_guard lock(handlesMutex);
    Key* k = find(keys, handle);
    // Read again under the lock, which a destroy holds: a key that went before the look-up
    // above is not remembered as if it were still there.
    lastKey = {handle, k, keysDestroyed.load(std::memory_order_relaxed)};
    return k;
}

BOOL crypt(HCRYPTKEY key, BOOL final, BYTE* data, DWORD* length) {
    // The table is shared, a key is not: as with the Windows provider, one thread at a time uses
    // a key handle, so the stream runs outside the lock and keys of other files run beside it.
    Key* k = findKey(key);
    if (!k) return fail(static_cast<DWORD>(NTE_BAD_KEY));
    if (!length) return fail(ERROR_INVALID_PARAMETER);
    if (*length > 0 && !data) return fail(ERROR_INVALID_PARAMETER);
    if (k->fresh) restartStream(*k);
    if (*length > 0) RC4(&k->state, *length, data, data);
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
    // As the Windows provider: a context without a container needs none; the user's default
    // container must exist for flags 0 and must not for CRYPT_NEWKEYSET, which makes it. The
    // host remembers it, per simulated PC or per user of this machine.
    if (!(flags & CRYPT_VERIFYCONTEXT)) {
        pellix::Host& h = pellix::host();
        bool exists = h.defaultKeyContainerExists();
        if (flags & CRYPT_NEWKEYSET) {
            if (exists) return fail(static_cast<DWORD>(NTE_EXISTS));
            if (!h.makeDefaultKeyContainer()) return fail(static_cast<DWORD>(NTE_FAIL));
        } else if (!exists) {
            return fail(static_cast<DWORD>(NTE_BAD_KEYSET));
        }
    }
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
    if (MD5_Init(&h->ctx) != 1) return fail(static_cast<DWORD>(NTE_BAD_ALGID));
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
    if (length && (!data || MD5_Update(&h->ctx, data, length) != 1))
        return fail(static_cast<DWORD>(NTE_BAD_HASH));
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
        if (MD5_Final(h->value, &h->ctx) != 1) return fail(static_cast<DWORD>(NTE_BAD_HASH));
        h->finished = true;
    }
    auto k = std::make_unique<Key>();
    std::memcpy(k->material, h->value, 5);
    restartStream(*k);
    ULONG_PTR id = nextHandle++;
    keys[id] = std::move(k);
    *key = id;
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
    std::lock_guard lock(handlesMutex);
    if (!keys.erase(key)) return fail(static_cast<DWORD>(NTE_BAD_KEY));
    keysDestroyed.fetch_add(1, std::memory_order_release);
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

namespace {

// libcrypto keeps the permutation one entry a word, except in the byte-wide form its x86-64
// code takes on processors where that is faster; it marks that form with all ones in the word
// that follows the 256 bytes, where the word-wide form holds an entry (0 to 255).
bool byteWide(const RC4_KEY& k) { return k.data[64] == 0xFFFFFFFFu; }

}  // namespace

bool saveKeyStream(win::HCRYPTKEY key, KeyStreamState& out) {
    std::lock_guard lock(handlesMutex);
    Key* k = find(keys, key);
    if (!k) return fail(static_cast<win::DWORD>(win::NTE_BAD_KEY));
    if (k->fresh) restartStream(*k);
    const RC4_KEY& s = k->state;
    out.i = static_cast<unsigned char>(s.x);
    out.j = static_cast<unsigned char>(s.y);
    if (byteWide(s))
        std::memcpy(out.permutation, s.data, sizeof out.permutation);
    else
        for (std::size_t n = 0; n < 256; ++n)
            out.permutation[n] = static_cast<unsigned char>(s.data[n]);
    return true;
}

bool restoreKeyStream(win::HCRYPTKEY key, const KeyStreamState& state) {
    bool seen[256] = {};
    for (unsigned char v : state.permutation) {
        if (seen[v]) return fail(win::ERROR_INVALID_PARAMETER);
        seen[v] = true;
    }
    std::lock_guard lock(handlesMutex);
    Key* k = find(keys, key);
    if (!k) return fail(static_cast<win::DWORD>(win::NTE_BAD_KEY));
    // Keyed first, so that the form (word- or byte-wide) is the one this processor's code uses.
    if (k->fresh) restartStream(*k);
    RC4_KEY& s = k->state;
    s.x = state.i;
    s.y = state.j;
    if (byteWide(s))
        std::memcpy(s.data, state.permutation, sizeof state.permutation);
    else
        for (std::size_t n = 0; n < 256; ++n) s.data[n] = state.permutation[n];
    return true;
}

}  // namespace pellix
