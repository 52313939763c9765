// SPDX-License-Identifier: GPL-3.0-or-later
// lkf mount against lkf decrypt, measured in the same run:
//
//   sequential read of SIZE through the mount   at least 0.7 x lkf decrypt of it to a tmpfs
//   a random 4 KiB read of the SIZE container    at most 3 ms (the 99th percentile)
//   memory of the mount                          at most 16 MiB resident, with FILES open at once
//
//     bench_mount [SIZE_MiB [RUNS [FILES]]]     defaults: 1024 MiB, 5 runs, 1000 files
//
// Everything lives in a new folder under /dev/shm (BENCH_MEM chooses another), so that neither
// side waits for a disk: the container and the mount's reads come from memory, decrypt writes
// to memory. The mount's file is dropped from the page cache before each sequential run, and
// the random reads bypass it (O_DIRECT), so that every byte is deciphered by the mount. It also
// prints the first random read after the mount (before the key stream's checkpoints are laid)
// and how long a new container takes to show. LKF chooses the lkf binary. Needs /dev/fuse and
// fusermount3. Exits with 1 when a target is missed, 2 when it cannot run.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kPassword = "benchmark-pass";
std::string lkf = LKF_BINARY;

[[noreturn]] void cannot(const std::string& why) {
    std::fprintf(stderr, "bench_mount: %s\n", why.c_str());
    std::exit(2);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs lkf with the password on standard input; its exit code.
int runLkf(const std::vector<std::string>& args, bool quiet = true) {
    int in[2];
    if (::pipe(in) != 0) cannot("no pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::close(in[1]);
        if (quiet) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> argv{lkf.data()};
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    std::string line = std::string(kPassword) + "\n";
    if (::write(in[1], line.data(), line.size()) < 0) {}
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isMountPoint(const fs::path& at) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string want = " " + at.string() + " ";
    for (std::string line; std::getline(in, line);)
        if (line.find(want) != std::string::npos && line.find("fuse.lkf") != std::string::npos)
            return true;
    return false;
}

// The mount's peak resident set, from the kernel.
long peakKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double readAll(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) cannot("cannot open " + file.string());
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<char> buffer(1 << 20);
    const auto start = Clock::now();
    while (::read(fd, buffer.data(), buffer.size()) > 0) {}
    const double s = seconds(Clock::now() - start);
    ::close(fd);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const long sizeMiB = argc > 1 ? std::atol(argv[1]) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int files = argc > 3 ? std::atoi(argv[3]) : 1000;
    if (sizeMiB <= 0 || runs <= 0 || files < 0) cannot("usage: bench_mount [SIZE_MiB [RUNS [FILES]]]");
    if (const char* l = std::getenv("LKF")) lkf = l;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) cannot("no usable /dev/fuse");
    if (std::system("command -v fusermount3 >/dev/null") != 0) cannot("no fusermount3");
    const char* memEnv = std::getenv("BENCH_MEM");
    const fs::path root = fs::path(memEnv ? memEnv : "/dev/shm") /
                          ("lkf-bench-mount." + std::to_string(::getpid()));
    const fs::path secure = root / "secure", at = root / "mnt", out = root / "out";
    fs::create_directories(secure);
    fs::create_directories(at);
    fs::create_directories(out);

    std::printf("bench_mount: %ld MiB in %s, %d runs\n", sizeMiB, root.c_str(), runs);
    {
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::ofstream plain(root / "big.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (long k = 0; k < sizeMiB; ++k) {
            random.read(block.data(), static_cast<std::streamsize>(block.size()));
            plain.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    if (runLkf({"encrypt", "--password-stdin", (root / "big.bin").string(), secure.string() + "/"}) != 0)
        cannot("lkf encrypt failed");
    fs::remove(root / "big.bin");
    // Small containers, for the many files open at once.
    {
        std::ofstream small(root / "small.txt");
        small << std::string(3000, 'x');
    }
    if (runLkf({"encrypt", "--password-stdin", (root / "small.txt").string(),
                (root / "small.lkf").string()}) != 0)
        cannot("lkf encrypt failed");
    const std::string small = [&] {
        std::ifstream in(root / "small.lkf", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // The same body under another stored name: the name is in the clear.
    auto smallNamed = [&](const std::string& name, const fs::path& where) {
        std::string c = small.substr(0, 12);
        const std::uint32_t n = static_cast<std::uint32_t>(name.size());
        for (int b = 0; b < 4; ++b) c += static_cast<char>((n >> (8 * b)) & 0xFF);
        const std::uint32_t old = static_cast<unsigned char>(small[12]) |
                                  static_cast<unsigned>(static_cast<unsigned char>(small[13])) << 8;
        c += name + small.substr(16 + old);
        std::ofstream(where, std::ios::binary) << c;
    };
    for (int k = 0; k < files; ++k) {
        const std::string name = "s" + std::to_string(k) + ".txt";
        smallNamed(name, secure / (name + ".lkf"));
    }

    // lkf decrypt of the large container into memory.
    std::vector<double> decrypt;
    for (int r = 0; r < runs; ++r) {
        fs::remove(out / "big.bin");
        const auto start = Clock::now();
        if (runLkf({"decrypt", "--password-stdin", (secure / "big.bin.lkf").string(), out.string() + "/"}) != 0)
            cannot("lkf decrypt failed");
        decrypt.push_back(seconds(Clock::now() - start));
    }
    fs::remove(out / "big.bin");

    // The mount, in the foreground of a child.
    int in[2];
    if (::pipe(in) != 0) cannot("no pipe");
    const pid_t mount = ::fork();
    if (mount == 0) {
        ::dup2(in[0], 0);
        ::close(in[1]);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(lkf.c_str(), lkf.c_str(), "mount", "-f", "--password-stdin", secure.c_str(),
                at.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    const auto mountStart = Clock::now();
    const std::string line = std::string(kPassword) + "\n";
    if (::write(in[1], line.data(), line.size()) < 0) {}
    ::close(in[1]);
    while (!isMountPoint(at)) {
        if (::waitpid(mount, nullptr, WNOHANG) == mount) cannot("lkf mount ended at once");
        if (Clock::now() - mountStart > std::chrono::seconds(30)) cannot("lkf mount did not mount");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double mounted = seconds(Clock::now() - mountStart);
    const fs::path big = at / "big.bin";
    const double bytes = static_cast<double>(sizeMiB) * 1024 * 1024;

    // The first read far into the container, before the checkpoints are laid.
    const int direct = ::open(big.c_str(), O_RDONLY | O_DIRECT);
    if (direct < 0) cannot("cannot open the mount's file");
    void* page = nullptr;
    if (::posix_memalign(&page, 4096, 4096) != 0) cannot("no memory");
    auto timedRead = [&](std::uint64_t offset) {
        const auto start = Clock::now();
        if (::pread(direct, page, 4096, static_cast<off_t>(offset)) != 4096) cannot("a read failed");
        return seconds(Clock::now() - start);
    };
    const std::uint64_t size = static_cast<std::uint64_t>(bytes);
    const double firstFar = timedRead(size - 8192);

    std::vector<double> through;
    for (int r = 0; r < runs; ++r) through.push_back(readAll(big));

    // Random reads once the checkpoints reach the end (they are laid in the background).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::mt19937_64 rng(5);
    std::vector<double> random;
    for (int k = 0; k < 3000; ++k) random.push_back(timedRead((rng() % (size / 4096)) * 4096));
    std::sort(random.begin(), random.end());

    // Many files open at once, read side by side by eight threads.
    std::vector<int> open;
    for (int k = 0; k < files; ++k) {
        const int fd = ::open((at / ("s" + std::to_string(k) + ".txt")).c_str(), O_RDONLY);
        if (fd < 0) cannot("cannot open file " + std::to_string(k) + " of the mount");
        open.push_back(fd);
    }
    for (int k = 0; k < 16; ++k) open.push_back(::open(big.c_str(), O_RDONLY | O_DIRECT));
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            void* buffer = nullptr;
            if (::posix_memalign(&buffer, 4096, 256 * 1024) != 0) return;
            std::mt19937_64 r(static_cast<unsigned>(t));
            for (std::size_t k = static_cast<std::size_t>(t); k < open.size(); k += 8) {
                const bool large = k >= static_cast<std::size_t>(files);
                for (int n = 0; n < (large ? 40 : 1); ++n) {
                    const off_t offset = large ? static_cast<off_t>((r() % (size / 4096)) * 4096) : 0;
                    if (::pread(open[k], buffer, 256 * 1024, offset) < 0) break;
                }
            }
            std::free(buffer);
        });
    for (auto& t : readers) t.join();
    const long peak = peakKiB(mount);
    for (int fd : open) ::close(fd);

    // A new container, and how long until the mount shows it.
    smallNamed("added.txt", root / "added.lkf");
    fs::rename(root / "added.lkf", secure / "added.txt.lkf");
    const auto added = Clock::now();
    while (!fs::exists(at / "added.txt") && Clock::now() - added < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double showsAfter = seconds(Clock::now() - added);

    ::close(direct);
    std::free(page);
    if (std::system(("fusermount3 -u '" + at.string() + "'").c_str()) != 0)
        ::kill(mount, SIGTERM);  // the mount ends on it, and the wait below does not hang
    ::waitpid(mount, nullptr, 0);
    fs::remove_all(root);

    const double seq = median(through), dec = median(decrypt);
    const double ratio = dec / seq;  // throughput of the mount over that of decrypt
    const double p50 = random[random.size() / 2] * 1e3, p99 = random[random.size() * 99 / 100] * 1e3;
    std::printf("mounted after                     %.0f ms\n", mounted * 1e3);
    std::printf("lkf decrypt to tmpfs              %.0f MB/s (median %.2f s)\n", bytes / dec / 1e6, dec);
    std::printf("sequential read through the mount %.0f MB/s (median %.2f s)\n", bytes / seq / 1e6, seq);
    std::printf("  ratio                           %.2f x   (target at least 0.70)\n", ratio);
    std::printf("first 4 KiB read at the end, before the checkpoints  %.1f ms\n", firstFar * 1e3);
    std::printf("random 4 KiB reads                median %.2f ms, 99th %.2f ms, max %.2f ms   (target 99th at most 3)\n",
                p50, p99, random.back() * 1e3);
    std::printf("peak memory of the mount          %.1f MiB with %d files open and 8 readers   (target at most 16)\n",
                static_cast<double>(peak) / 1024, files + 16);
    std::printf("a change in the folder shows after %.0f ms\n", showsAfter * 1e3);
    const bool ok = ratio >= 0.70 && p99 <= 3.0 && peak >= 0 && peak <= 16 * 1024;
    std::printf("bench_mount: %s\n", ok ? "all targets met" : "a target was missed");
    return ok ? 0 : 1;
}
