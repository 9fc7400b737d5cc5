#pragma once

#include <chrono>
#include <optional>
#include <string>

// One line for a transfer in progress: percent, megabytes (10^6 bytes)
// received of the total, and the mean rate since the transfer began. The
// percent is rounded down, so 100% means every byte has arrived.
std::string progress_line(long long received, long long total, double seconds);

// Decides which progress reports are drawn: at most one per redraw interval,
// and always the one that completes the transfer, so the last line a reader
// sees is the true end state.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration redraw_interval = std::chrono::milliseconds(100);

  // A transfer begins: its rate is measured from now, its first report is drawn.
  void start(Clock::time_point now);
  // The line to draw for this report, or nothing when it is not due.
  std::optional<std::string> report(long long received, long long total, Clock::time_point now);

 private:
  Clock::time_point started_{};
  std::optional<Clock::time_point> last_drawn_;
  bool completion_drawn_ = false;
};
