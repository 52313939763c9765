// SPDX-License-Identifier: GPL-3.0-or-later
// What the cryptographic service costs a process that encrypts one small file: its set-up and
// every call lkf makes for that file (the self-test, then key and cipher for a 1 KiB body), timed
// from the first call on, each in a fresh process so that nothing is set up already.
//
//     bench_service [PROCESSES]     (default 50)
//
// Prints the median and the slowest of the fresh processes, and the same calls once more in a
// process that has made them before. Exits with 1 when the median misses the target of 0.5 ms.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/platform/cryptoapi.h"
#include "src/platform/windows_calls.h"

namespace {

constexpr double kTargetMs = 0.5;

// The calls for one file: what encryptFile asks of the service.
bool oneFile() {
    using namespace win;
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    HCRYPTKEY key = 0;
    static BYTE body[1024 + 17];
    DWORD length = sizeof body;
    const BYTE password[] = {'b', 'e', 'n', 'c', 'h', 'm', 'a', 'r', 'k'};
    bool ok = CryptAcquireContextA(&prov, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
              CryptCreateHash(prov, CALG_MD5, 0, 0, &hash) &&
              CryptHashData(hash, password, sizeof password, 0) &&
              CryptDeriveKey(prov, CALG_RC4, hash, 0, &key) &&
              CryptEncrypt(key, 0, TRUE, 0, body, &length, sizeof body);
    if (key) CryptDestroyKey(key);
    if (hash) CryptDestroyHash(hash);
    if (prov) CryptReleaseContext(prov, 0);
    return ok;
}

// Milliseconds for the self-test and one file, or -1 when a call failed.
double timeCalls() {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = pellix::cryptoServiceProblem().empty() && pellix::cryptoSelfTest().empty() &&
              oneFile();
    auto t1 = std::chrono::steady_clock::now();
    return ok ? std::chrono::duration<double, std::milli>(t1 - t0).count() : -1;
}

// One fresh process: prints its time on the pipe.
double freshProcess(const char* self) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::execl(self, self, "--once", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char text[64] = {};
    ssize_t n = ::read(pipeFds[0], text, sizeof text - 1);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (pid < 0 || n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::strtod(text, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0) {
        double ms = timeCalls();
        std::printf("%.6f\n", ms);
        return ms < 0 ? 1 : 0;
    }
    const int processes = argc > 1 ? std::atoi(argv[1]) : 50;
    if (processes <= 0) {
        std::fprintf(stderr, "bench_service: PROCESSES must be a positive number\n");
        return 2;
    }
    std::vector<double> cold;
    for (int i = 0; i < processes; ++i) {
        double ms = freshProcess("/proc/self/exe");
        if (ms < 0) {
            std::fprintf(stderr, "bench_service: a fresh process failed its calls\n");
            return 2;
        }
        cold.push_back(ms);
    }
    std::sort(cold.begin(), cold.end());
    timeCalls();
    const double warm = timeCalls();
    const double median = cold[cold.size() / 2];
    std::printf("cryptographic service, self-test and one 1 KiB file, %d fresh processes:\n",
                processes);
    std::printf("  median %.3f ms, slowest %.3f ms; once set up %.3f ms\n", median, cold.back(),
                warm);
    const bool met = median <= kTargetMs;
    std::printf("  median/target %.2f (target <= %.1f ms: %s)\n", median / kTargetMs, kTargetMs,
                met ? "ok" : "MISSED");
    return met ? 0 : 1;
}
