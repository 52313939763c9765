// SPDX-License-Identifier: GPL-3.0-or-later
// How the file manager window scales with the folders it shows: opening it on a secure folder of
// n containers and a source folder of n files, and the sweep of n small plain files, for n from
// 1,000 to 10,000. Each is measured against itself at n = 1,000: the cost per file should stay
// flat (linear work), where list work that is quadratic would make it grow tenfold.
//
//     bench_filelist [RUNS]     (default 3; the best run of each counts)
//
// Exits 1 when the cost per file at the largest n is more than kMostGrowth times that at the
// smallest, 2 when it cannot run. The folders are made below TMPDIR (or /tmp).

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
#include "src/platform/crt_files.h"
#include "src/filelist/file_window.h"
#include "src/crypto/engine.h"
#include "src/vcl/host_paths.h"
#include "src/platform/prompter.h"
#include "src/platform/sim/sim_host.h"
#include "src/core/temp_location.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "bench-pass";
constexpr double kMostGrowth = 2.0;
const int kSizes[] = {1000, 2000, 5000, 10000};

// Any box would mean a run that did not go as planned.
class CountingPrompter : public pellix::Prompter {
  public:
    pellix::PromptAnswer ask(const pellix::Prompt& p) override {
        ++boxes;
        std::fprintf(stderr, "unexpected box: %s: %s\n", p.caption.c_str(), p.text.c_str());
        return pellix::PromptAnswer::Ok;
    }
    int boxes = 0;
};

void writeFile(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string name(int i, const char* suffix) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "file%05d.txt%s", i, suffix);
    return buf;
}

// A fresh PC below root: C: (the source side starts at its root) and the Pellix drive E:.
struct Pc {
    fs::path root;
    explicit Pc(const fs::path& base) : root(base) {
        fs::remove_all(root);
        fs::create_directories(root / "C");
        fs::create_directories(root / "E" / "secure");
        auto h = std::make_unique<pellix::SimHost>();
        for (char d : {'C', 'E'})
            h->setDrive(d, pellix::FolderHost::Drive{(root / std::string(1, d)).string(),
                                                     std::nullopt, false});
        pellix::installHost(std::move(h));
    }
    ~Pc() {
        pellix::takeHost();
        fs::remove_all(root);
    }
};

void resetState() {
    pellix::resetAppState();
    pellix::driveLetter = 'E';
    std::strcpy(pellix::workingPassword, kPassword);
    vcl::detail::setCurrentDrive('C');
    pellix::prepareTempLocation();  // as the password check leaves it
    crt::remove(pellix::tempFile);
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Opening the window on n containers and n source files; the sweep finds nothing to do.
double openWindow(const fs::path& base, int n, const std::string& container) {
    Pc pc(base);
    for (int i = 0; i < n; ++i) {
        writeFile(pc.root / "E" / "secure" / name(i, ".lkf"), container);
        writeFile(pc.root / "C" / name(i, ""), "source file");
    }
    resetState();
    pellix::encryptionOn = 1;
    auto t = Clock::now();
    std::unique_ptr<TCryptography> w(vcl::Create<TCryptography>(nullptr));
    double ms = since(t);
    if (w->secureFiles->Items->Count != n || w->compFiles->Items->Count != n) {
        std::fprintf(stderr, "the window shows %d and %d files, not %d\n",
                     w->secureFiles->Items->Count.get(), w->compFiles->Items->Count.get(), n);
        std::exit(2);
    }
    return ms;
}

// The sweep alone, over n small plain files.
double sweep(const fs::path& base, int n) {
    Pc pc(base);
    for (int i = 0; i < n; ++i)
        writeFile(pc.root / "E" / "secure" / name(i, ""),
                  "a small plain file " + std::to_string(i));
    resetState();
    pellix::encryptionOn = 0;  // the window opens without sweeping; the sweep is timed below
    std::unique_ptr<TCryptography> w(vcl::Create<TCryptography>(nullptr));
    pellix::encryptionOn = 1;
    auto t = Clock::now();
    w->sweepSecureFolder();
    double ms = since(t);
    if (w->secureFiles->Items->Count != n ||
        !fs::exists(pc.root / "E" / "secure" / name(n - 1, ".lkf")) ||
        fs::exists(pc.root / "E" / "secure" / name(0, ""))) {
        std::fprintf(stderr, "the sweep did not encrypt all %d files\n", n);
        std::exit(2);
    }
    return ms;
}

template <class F>
double best(int runs, F f) {
    double b = 1e300;
    for (int r = 0; r < runs; ++r) b = std::min(b, f());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    if (runs < 1) runs = 1;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vcl::Application->Initialize();
    auto counting = std::make_unique<CountingPrompter>();
    CountingPrompter* prompts = counting.get();
    pellix::installPrompter(std::move(counting));

    fs::path base =
        fs::temp_directory_path() / ("pellix-bench-filelist-" + std::to_string(::getpid()));

    // One real container, copied for the secure folder: the window only looks at its header.
    std::string container;
    {
        Pc pc(base);
        writeFile(pc.root / "C" / "c.txt", "container content");
        if (pellix::encryptFile("C:\\c.txt", "C:\\c.lkf", kPassword) != 1) {
            std::fprintf(stderr, "cannot make a container\n");
            return 2;
        }
        container = readFile(pc.root / "C" / "c.lkf");
    }

    std::printf("file manager window, best of %d runs\n", runs);
    std::printf("%8s  %12s %14s  %12s %14s\n", "n", "open ms", "open us/file", "sweep ms",
                "sweep us/file");
    double openBase = 0, sweepBase = 0, openGrowth = 0, sweepGrowth = 0;
    for (int n : kSizes) {
        double open = best(runs, [&] { return openWindow(base, n, container); });
        double swept = best(runs, [&] { return sweep(base, n); });
        double openPer = open * 1000 / n, sweepPer = swept * 1000 / n;
        if (n == kSizes[0]) {
            openBase = openPer;
            sweepBase = sweepPer;
        }
        openGrowth = openPer / openBase;
        sweepGrowth = sweepPer / sweepBase;
        std::printf("%8d  %12.1f %14.1f  %12.1f %14.1f\n", n, open, openPer, swept, sweepPer);
    }
    std::printf(
        "cost per file at n = %d against n = %d: open %.2fx, sweep %.2fx (linear: 1x, "
        "quadratic: %dx; held to at most %.1fx)\n",
        kSizes[3], kSizes[0], openGrowth, sweepGrowth, kSizes[3] / kSizes[0], kMostGrowth);
    if (prompts->boxes) return 2;
    return openGrowth <= kMostGrowth && sweepGrowth <= kMostGrowth ? 0 : 1;
}
