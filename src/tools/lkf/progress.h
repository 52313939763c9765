#pragma once
// One line on standard error, rewritten in place, while the engine works through a large file.
// Only when standard error is a terminal: in logs and pipes it would be noise. The same reports
// from the engine also drive work that should go on while it runs (see PendingOutput), and stop
// the engine when the run is interrupted (interruptPending).

#include <cstdint>
#include <functional>
#include <string>

namespace lkf {

inline constexpr std::uint64_t kProgressFrom = 64ull << 20;

class ProgressLine {
  public:
    // Shown when fileSize reaches kProgressFrom and standard error is a terminal. eachReport,
    // when given, runs at every report of the engine, shown or not.
    ProgressLine(std::string label, std::uint64_t fileSize, std::function<void()> eachReport = {});
    ~ProgressLine();  // clears the line
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

  private:
    void show(std::uint64_t done, std::uint64_t total);

    std::string label_;
    std::uint64_t fileSize_;
    std::function<void()> eachReport_;
    bool shown_ = false;
    int lastPercent_ = -1;
    std::uint64_t lastMiB_ = ~0ull;
    std::size_t width_ = 0;
};

}  // namespace lkf
