// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/progress.h"

#include <unistd.h>

#include <cstdio>

#include "src/crypto/engine.h"
#include "src/tools/lkf/output.h"

namespace lkf {

namespace {

// Often enough to look alive, seldom enough that a run of many small files does not spend its
// time drawing.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

RunProgress* current = nullptr;

}  // namespace

RunProgress::RunProgress(std::string label, std::size_t files, std::uint64_t bytes)
    : label_(std::move(label)), files_(files), bytes_(bytes) {
    shown_ = (files_ > 1 || bytes_ >= kProgressFrom) && ::isatty(STDERR_FILENO);
    current = this;
}

RunProgress::~RunProgress() {
    pellix::setEngineProgress({});
    if (current == this) current = nullptr;
    clear();
}

void RunProgress::clear() {
    // Without a line (standard error no terminal) the counts serve nothing, and the main thread,
    // which clears at every message, need not wait for the workers' reports: shown_ is set once,
    // before any worker starts.
    if (!shown_) return;
    std::lock_guard lock(mutex_);
    if (width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
}

void clearProgressLine() {
    if (current) current->clear();
}

void progressInterrupted() {
    if (current) current->interrupted();
}

void RunProgress::startFile(std::uint64_t size, std::function<void()> eachReport) {
    fileSize_ = size;
    doneInFile_ = 0;
    eachReport_ = std::move(eachReport);
    // Installed even when nothing is shown: the reports are where an interrupted run stops.
    pellix::setEngineProgress([this](std::uint64_t done, std::uint64_t) {
        if (interruptPending()) return false;
        doneInFile_ = done;
        if (eachReport_) eachReport_();
        if (shown_) show(done, false);
        return true;
    });
    if (shown_) show(0, false);
}

void RunProgress::endFile() {
    pellix::setEngineProgress({});
    eachReport_ = {};
    // The engine stopped short; what it had not gone through must not count as done.
    if (interruptPending()) return;
    ++filesDone_;
    bytesDone_ += fileSize_;
    fileSize_ = 0;
    doneInFile_ = 0;
    if (shown_) show(0, filesDone_ == files_);
}

void RunProgress::interrupted() {
    std::lock_guard lock(mutex_);
    if (!shown_ || finished_) return;
    finished_ = true;
    show(doneInFile_, true, " interrupted at");
    std::fputc('\n', stderr);
    std::fflush(stderr);
    width_ = 0;
}

void RunProgress::workerStart(std::function<void()> eachReport) {
    // The hook is the calling thread's own; what it has reported of its file is kept in it.
    pellix::setEngineProgress(
        [this, each = std::move(eachReport), seen = std::uint64_t{0}](std::uint64_t done,
                                                                       std::uint64_t) mutable {
            if (interruptPending()) return false;
            if (each) each();
            if (!shown_) return true;
            std::lock_guard lock(mutex_);
            if (done > seen) {
                bytesDone_ += done - seen;
                seen = done;
            }
            if (shown_) show(0, false);
            return true;
        });
}

void RunProgress::workerEnd(std::uint64_t size) {
    pellix::setEngineProgress({});
    if (interruptPending() || !shown_) return;
    std::lock_guard lock(mutex_);
    ++filesDone_;
    // The file's reports count its body; the line moves on by the whole file, as one at a time.
    bytesWorkerFiles_ += size;
    if (bytesDone_ < bytesWorkerFiles_) bytesDone_ = bytesWorkerFiles_;
    if (shown_) show(0, filesDone_ == files_);
}

void RunProgress::show(std::uint64_t doneInFile, bool force, const char* state) {
    auto now = std::chrono::steady_clock::now();
    if (!force && width_ > 0 && now - lastShown_ < kRedrawEvery) return;
    lastShown_ = now;
    std::uint64_t done = bytesDone_ + (doneInFile < fileSize_ ? doneInFile : fileSize_);
    int percent = bytes_ ? static_cast<int>(done >= bytes_ ? 100 : done * 100 / bytes_) : 100;
    // Only a run that has gone through everything says 100 %.
    if (*state && percent == 100) percent = 99;
    char line[512];
    int n;
    if (files_ > 1) {
        std::size_t current = filesDone_ < files_ ? filesDone_ + 1 : files_;
        n = std::snprintf(line, sizeof line,
                          "\rlkf: %s file %zu of %zu,%s %3d%% (%llu of %llu MiB)", label_.c_str(), current, files_, state, percent,
                          static_cast<unsigned long long>(done >> 20),
                          static_cast<unsigned long long>(bytes_ >> 20));
    } else {
        n = std::snprintf(line, sizeof line, "\rlkf: %s%s %3d%% (%llu of %llu MiB)", label_.c_str(),
                          state, percent, static_cast<unsigned long long>(done >> 20),
                          static_cast<unsigned long long>(bytes_ >> 20));
    }
    if (n <= 0) return;
    std::size_t len =
        static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    std::fwrite(line, 1, len, stderr);
    if (len - 1 < width_) std::fprintf(stderr, "%*s", static_cast<int>(width_ - (len - 1)), "");
    if (len - 1 > width_) width_ = len - 1;
    std::fflush(stderr);
}

}  // namespace lkf
