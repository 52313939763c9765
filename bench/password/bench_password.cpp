// SPDX-License-Identifier: GPL-3.0-or-later
// How much of a container the password check reads, and how long it takes, as the container
// grows: the check must read the header and the first piece only, so neither may grow.
//
//     bench_password [FOLDER]     (default: a new folder under /var/tmp)

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "src/startup/appstate.h"
#include "src/crypto/engine.h"
#include "src/platform/folder_host.h"
#include "src/platform/prompter.h"

namespace fs = std::filesystem;

namespace {

// Characters this process has read so far, from the kernel's own count.
long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp") / ("pellix-bench-pw-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto host = std::make_unique<pellix::FolderHost>();
    host->setNativePaths(true);
    pellix::installHost(std::move(host));
    const char* password = "Zz9!Zz9!";

    std::printf("%12s %12s %14s %12s\n", "container", "bytes read", "time per check", "result");
    bool flat = true;
    long long firstRead = -1;
    for (std::uint64_t size : {std::uint64_t{1} << 20, std::uint64_t{64} << 20, std::uint64_t{1} << 30}) {
        // A real container of the first piece, then a body run out to the size: the check must
        // never get that far, so the rest may be a hole.
        fs::path plain = folder / "plain.bin";
        fs::path container = folder / ("c" + std::to_string(size) + ".lkf");
        std::ofstream(plain, std::ios::binary) << std::string(4000, 'p');
        if (!pellix::encryptFile(plain.string(), container.string(), password)) return 2;
        fs::resize_file(container, size);

        const int rounds = 200;
        long long before = bytesRead();
        auto t0 = std::chrono::steady_clock::now();
        int ok = 0;
        for (int i = 0; i < rounds; ++i) ok += pellix::checkPassword(container.string(), password);
        auto t1 = std::chrono::steady_clock::now();
        long long perCheck = (bytesRead() - before) / rounds;
        double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds;
        std::printf("%9llu MiB %12lld %11.1f us %9d/%d\n", static_cast<unsigned long long>(size >> 20),
                    perCheck, us, ok, rounds);
        if (firstRead < 0) firstRead = perCheck;
        if (perCheck != firstRead || perCheck > 64 * 1024 || ok != rounds) flat = false;
        fs::remove(container);
    }
    fs::remove_all(folder);
    std::printf(flat ? "the check reads the same few kilobytes whatever the size\n"
                     : "the check's reading grows with the container: target missed\n");
    return flat ? 0 : 1;
}
