#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "engine.h"
#include "output.h"

namespace lkf {

ProgressLine::ProgressLine(std::string label, std::uint64_t fileSize,
                           std::function<void()> eachReport)
    : label_(std::move(label)), fileSize_(fileSize), eachReport_(std::move(eachReport)) {
    shown_ = fileSize_ >= kProgressFrom && ::isatty(STDERR_FILENO);
    // Installed even when nothing is shown: the reports are where an interrupted run stops.
    pellix::setEngineProgress([this](std::uint64_t done, std::uint64_t total) {
        if (interruptPending()) return false;
        if (eachReport_) eachReport_();
        if (shown_) show(done, total);
        return true;
    });
}

ProgressLine::~ProgressLine() {
    pellix::setEngineProgress({});
    if (!shown_) return;
    if (width_ > 0) std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
}

void ProgressLine::show(std::uint64_t done, std::uint64_t total) {
    if (total == 0) total = fileSize_;
    int percent = total ? static_cast<int>(done >= total ? 100 : done * 100 / total) : 0;
    std::uint64_t mib = done >> 20;
    // Redraw only when the figures change: the engine reports far more often than that.
    if (percent == lastPercent_ && mib == lastMiB_) return;
    lastPercent_ = percent;
    lastMiB_ = mib;
    char line[512];
    int n = std::snprintf(line, sizeof line, "\rlkf: %s %3d%% (%llu of %llu MiB)", label_.c_str(),
                          percent, static_cast<unsigned long long>(mib),
                          static_cast<unsigned long long>(total >> 20));
    if (n <= 0) return;
    std::size_t len =
        static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    std::fwrite(line, 1, len, stderr);
    if (len - 1 < width_) std::fprintf(stderr, "%*s", static_cast<int>(width_ - (len - 1)), "");
    if (len - 1 > width_) width_ = len - 1;
    std::fflush(stderr);
}

}  // namespace lkf
