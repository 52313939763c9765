// SPDX-License-Identifier: GPL-3.0-or-later
// The Encrypt and Decrypt commands of the file manager window on one large file, against the
// container tool lkf on the same file in the same run. The window runs offscreen on a simulated
// PC whose drives are folders of the scratch folder; a prompter answers its success prompts
// with No, so that source and container stay for the next run.
//
//     bench_commands [SIZE_MiB [RUNS]]     (defaults: 1024 MiB, 3 runs; the median counts)
//
// Environment: LKF (the tool; default lkf beside this program), BENCH_DIR (the scratch folder,
// on the disk to be measured; default a new folder under /var/tmp, removed at the end).
//
// The window's commands run twice in each run, with the progress box (it shows after half a
// second) and without it; with it they are held to at most 1.05 x the time without.
//
// Both force their output to the disk before they put it in place, so the disk work is the same.
// Each timed step starts after a sync. Prints wall times, the ratios the window is held to (each
// command at most 1.3 x lkf's time) and peak memory: the window's peak before and after the
// commands (its growth must stay small whatever the file's size), and lkf's.
// Exits 1 when a target is missed, 2 when it cannot run.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "src/startup/appstate.h"
#include "src/filelist/file_window.h"
#include "src/vcl/host_paths.h"
#include "src/filelist/long_task.h"
#include "src/platform/prompter.h"
#include "src/platform/sim/sim_host.h"
#include "src/core/temp_location.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "bench-pass";
constexpr double kTimeTarget = 1.3;
constexpr double kBoxTarget = 1.05;
// What the window may grow by over the commands, whatever the file's size: a few stream
// buffers and list entries.
constexpr long kGrowthTargetKiB = 16 * 1024;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench_commands: %s\n", why.c_str());
    std::exit(2);
}

// Answers the success prompts with No; any other box means the run did not go as planned.
class BenchPrompter : public pellix::Prompter {
  public:
    pellix::PromptAnswer ask(const pellix::Prompt& p) override {
        if (p.text.find("was a success!") != std::string::npos) return pellix::PromptAnswer::No;
        ++unexpected;
        std::fprintf(stderr, "unexpected box: %s: %s\n", p.caption.c_str(), p.text.c_str());
        return pellix::PromptAnswer::Ok;
    }
    int unexpected = 0;
};

// Peak resident set of this process so far, in KiB.
long peakRssKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

void makeRandomFile(const fs::path& p, std::uint64_t bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t done = 0; done < bytes;) {
        for (auto& v : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes - done, block.size() * sizeof block[0]));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
    if (!out) fail("cannot write " + p.string());
}

bool sameContent(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 20), by(1 << 20);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() ||
            std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(x.gcount())) != 0)
            return false;
    }
    return true;
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

struct ToolRun {
    double seconds;
    long peakKiB;
};

// lkf with the password on its standard input. Its peak memory comes from /usr/bin/time when
// there is one: a child spawned from here would count this process's pages as its own.
ToolRun runLkf(const std::string& lkf, std::vector<std::string> args, const fs::path& scratch) {
    const bool timed = ::access("/usr/bin/time", X_OK) == 0;
    const fs::path report = scratch / "lkf-peak";
    std::string program = lkf;
    if (timed) {
        args.insert(args.begin(), {"-f", "%M", "-o", report.string(), lkf});
        program = "/usr/bin/time";
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) fail("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        fail("cannot start " + program);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    std::string line = std::string(kPassword) + "\n";
    if (::write(pipeFds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        fail("cannot hand lkf the password");
    ::close(pipeFds[1]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) fail("lost lkf");
    double took = seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("lkf failed");
    long peak = -1;
    if (timed) {
        std::ifstream in(report);
        in >> peak;
    }
    return {took, peak};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The PC below root: C: with the source folder, the work folder and the decrypt folder, and the
// Pellix drive E:.
void installPc(const fs::path& root) {
    for (const char* folder : {"C/data", "C/out", "C/Temp", "E/secure"})
        fs::create_directories(root / folder);
    auto h = std::make_unique<pellix::SimHost>();
    for (char d : {'C', 'E'})
        h->setDrive(
            d, pellix::FolderHost::Drive{(root / std::string(1, d)).string(), std::nullopt, false});
    pellix::installHost(std::move(h));
}

int select(vcl::TFileListBox& list, const char* name) {
    int at = list.Items->IndexOf(name);
    if (at < 0) fail(std::string("the window does not show ") + name);
    list.Selected[at] = true;
    return at;
}

}  // namespace

int main(int argc, char** argv) {
    long sizeMiB = argc > 1 ? std::atol(argv[1]) : 1024;
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (sizeMiB < 1 || runs < 1) fail("usage: bench_commands [SIZE_MiB [RUNS]]");
    std::string lkf = std::getenv("LKF") ? std::getenv("LKF")
                                         : (fs::path(argv[0]).parent_path() / "lkf").string();
    if (::access(lkf.c_str(), X_OK) != 0) fail("no lkf at " + lkf + " (build it, or set LKF)");

    fs::path root;
    bool removeRoot = false;
    if (const char* dir = std::getenv("BENCH_DIR")) {
        root = dir;
        fs::create_directories(root);
    } else {
        std::string tmpl = "/var/tmp/pellix-bench-commands.XXXXXX";
        if (!::mkdtemp(tmpl.data())) fail("cannot make a scratch folder under /var/tmp");
        root = tmpl;
        removeRoot = true;
    }
    struct Cleanup {
        fs::path root;
        bool on;
        ~Cleanup() {
            std::error_code ec;
            if (on) fs::remove_all(root, ec);
        }
    } cleanup{root, removeRoot};

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vcl::Application->Initialize();
    auto owned = std::make_unique<BenchPrompter>();
    BenchPrompter* prompts = owned.get();
    pellix::installPrompter(std::move(owned));

    installPc(root);
    fs::create_directories(root / "lkf");
    const fs::path plain = root / "C" / "data" / "big.bin";
    const fs::path container = root / "E" / "secure" / "big.bin.lkf";
    const fs::path restored = root / "C" / "out" / "big.bin";
    const fs::path lkfContainer = root / "lkf" / "big.bin.lkf";
    const fs::path lkfRestored = root / "lkf" / "big.bin";
    std::uint64_t bytes = static_cast<std::uint64_t>(sizeMiB) << 20;
    makeRandomFile(plain, bytes);

    pellix::resetAppState();
    pellix::driveLetter = 'E';
    pellix::encryptionOn = 1;
    std::strcpy(pellix::workingPassword, kPassword);
    vcl::detail::setCurrentDrive('C');
    pellix::prepareTempLocation();  // as the password check leaves it
    std::unique_ptr<TCryptography> w(vcl::Create<TCryptography>(nullptr));
    w->compDirList->Directory = "C:\\data";
    const long peakBefore = peakRssKiB();

    std::vector<double> winEnc, winDec, lkfEnc, lkfDec, bareEnc, bareDec;
    long lkfPeak = 0;
    for (int run = 0; run < runs; ++run) {
        std::error_code ec;
        for (const fs::path& p : {container, restored, lkfContainer, lkfRestored})
            fs::remove(p, ec);
        w->compDirList->Directory = "C:\\data";
        w->secureFiles->Update();

        // One command on one file, timed after a sync; what it made is checked, and with
        // again it goes so that the command can run once more.
        auto timed = [&](bool box, vcl::TFileListBox& list, const char* name,
                         void (TCryptography::*command)(vcl::TObject*), const fs::path& made,
                         bool again) {
            LongTask::enabled = box;
            ::sync();
            select(list, name);
            auto t = Clock::now();
            (w.get()->*command)(nullptr);
            double took = seconds(t);
            LongTask::enabled = true;
            if (!fs::exists(made)) fail("the window did not make " + made.string());
            if (again) {
                fs::remove(made, ec);
                w->compFiles->Update();
                w->secureFiles->Update();
            }
            return took;
        };
        // With and without the box on the same files, taking turns at going first: the second
        // of two runs finds more of the file in the cache.
        const bool boxFirst = run % 2 == 1;
        auto both = [&](vcl::TFileListBox& list, const char* name,
                        void (TCryptography::*command)(vcl::TObject*), const fs::path& made,
                        std::vector<double>& with, std::vector<double>& without) {
            if (boxFirst) {
                with.push_back(timed(true, list, name, command, made, true));
                without.push_back(timed(false, list, name, command, made, false));
            } else {
                without.push_back(timed(false, list, name, command, made, true));
                with.push_back(timed(true, list, name, command, made, false));
            }
        };
        both(*w->compFiles, "big.bin", &TCryptography::EncrypClick, container, winEnc, bareEnc);

        ::sync();
        ToolRun e = runLkf(
            lkf, {"encrypt", "--password-stdin", plain.string(), lkfContainer.string()}, root);
        lkfEnc.push_back(e.seconds);

        w->compDirList->Directory = "C:\\out";
        both(*w->secureFiles, "big.bin.lkf", &TCryptography::DecryptClick, restored, winDec,
             bareDec);

        ::sync();
        ToolRun d = runLkf(
            lkf,
            {"decrypt", "--password-stdin", lkfContainer.string(), (root / "lkf").string() + "/"},
            root);
        lkfDec.push_back(d.seconds);
        lkfPeak = std::max({lkfPeak, e.peakKiB, d.peakKiB});
        std::printf(
            "run %d: window encrypt %.2f s (without the box %.2f s), lkf encrypt %.2f s, window "
            "decrypt %.2f s (without the box %.2f s), lkf decrypt %.2f s\n",
            run + 1, winEnc.back(), bareEnc.back(), lkfEnc.back(), winDec.back(), bareDec.back(),
            lkfDec.back());
        std::fflush(stdout);
    }
    const long peakAfter = peakRssKiB();

    // The two containers are the same bytes, and both ways back give the source.
    if (!sameContent(container, lkfContainer)) fail("the window's container differs from lkf's");
    if (!sameContent(restored, plain) || !sameContent(lkfRestored, plain))
        fail("a decrypted file differs from the source");
    if (prompts->unexpected) fail("the window showed unexpected boxes");

    const double encRatio = median(winEnc) / median(lkfEnc);
    const double decRatio = median(winDec) / median(lkfDec);
    const double encBox = median(winEnc) / median(bareEnc);
    const double decBox = median(winDec) / median(bareDec);
    const long growth = peakAfter - peakBefore;
    std::printf("%ld MiB, median of %d runs\n", sizeMiB, runs);
    std::printf("  encrypt: window %.2f s, lkf %.2f s, ratio %.2f (target at most %.1f)\n",
                median(winEnc), median(lkfEnc), encRatio, kTimeTarget);
    std::printf("  decrypt: window %.2f s, lkf %.2f s, ratio %.2f (target at most %.1f)\n",
                median(winDec), median(lkfDec), decRatio, kTimeTarget);
    std::printf("  the progress box: encrypt %.2f s with it, %.2f s without, ratio %.3f; decrypt "
                "%.2f s with it, %.2f s without, ratio %.3f (target at most %.2f)\n",
                median(winEnc), median(bareEnc), encBox, median(winDec), median(bareDec), decBox,
                kBoxTarget);
    std::printf(
        "  peak memory: window %.1f MiB before the commands, %.1f MiB after (growth "
        "%.1f MiB, target at most %.1f MiB)",
        peakBefore / 1024.0, peakAfter / 1024.0, growth / 1024.0, kGrowthTargetKiB / 1024.0);
    if (lkfPeak > 0)
        std::printf("; lkf %.1f MiB\n", lkfPeak / 1024.0);
    else
        std::printf("; lkf not measured (no /usr/bin/time)\n");
    w.reset();
    pellix::takeHost();
    return encRatio <= kTimeTarget && decRatio <= kTimeTarget && encBox <= kBoxTarget &&
                   decBox <= kBoxTarget && growth <= kGrowthTargetKiB
               ? 0
               : 1;
}
