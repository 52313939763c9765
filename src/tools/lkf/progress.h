// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One line on standard error, rewritten in place, for a whole run: its files and its bytes.
// Only when standard error is a terminal, and only for runs worth watching (several files, or
// 64 MiB and more): in logs and pipes it would be noise. The engine's reports that drive it
// also drive work that should go on while the engine runs (see PendingOutput), and stop the
// engine when the run is interrupted (interruptPending).

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace lkf {

inline constexpr std::uint64_t kProgressFrom = 64ull << 20;

class RunProgress {
  public:
    // label: "decrypting"; files and bytes: what the run is to go through.
    RunProgress(std::string label, std::size_t files, std::uint64_t bytes);
    ~RunProgress();  // clears the line
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    // The engine's reports for one file, of size bytes, until the next call or endFile.
    // eachReport, when given, runs at every report, shown or not.
    void startFile(std::uint64_t size, std::function<void()> eachReport = {});
    // The file is done with, well or not; the line moves on by its size. Not when the run was
    // interrupted: the file was not gone through, and the line stays where it was.
    void endFile();
    // The run was interrupted: the line, when shown, says so and how far the run had come, and
    // ends; it is not cleared.
    void interrupted();

    // Clears the line so that a message can take its place; it is drawn again at the next report.
    void clear();

    // For the workers of a parallel run, each on its own file, beside each other and the main
    // thread: the engine's reports of the calling thread add to the one line, until workerEnd.
    void workerStart(std::function<void()> eachReport);
    void workerEnd(std::uint64_t size);

  private:
    // state: "" while the run goes on, else what became of it (" interrupted at").
    void show(std::uint64_t doneInFile, bool force, const char* state = "");

    std::string label_;
    std::size_t files_;
    std::uint64_t bytes_;
    bool shown_ = false;
    bool finished_ = false;  // the line has had its last word
    std::size_t filesDone_ = 0;
    std::uint64_t bytesDone_ = 0;
    std::uint64_t fileSize_ = 0;
    std::uint64_t doneInFile_ = 0;  // as far as the engine last reported
    std::function<void()> eachReport_;
    std::chrono::steady_clock::time_point lastShown_{};
    std::size_t width_ = 0;
    std::uint64_t bytesWorkerFiles_ = 0;  // the sizes of the files the workers have finished
    std::recursive_mutex mutex_;  // the line is drawn by the workers and cleared by the main thread
};

// Clears the line of the run in progress, if any, before a message is written to standard error.
void clearProgressLine();
// The run in progress, if any, was interrupted; called just before the process ends by it.
void progressInterrupted();

}  // namespace lkf
