/*
 * Formats a transfer's progress line and limits how often one is drawn. It reads no clock itself:
 * the caller passes the time to start, then to each report.
 */
#include "setup/command_line/progress_meter.h"

#include <cstdio>

namespace {

constexpr double bytes_per_megabyte = 1e6;

}  // namespace

std::string progress_line(long long received, long long total, double seconds) {
  // Integer division drops the fraction: 999 of 1000 bytes gives 99900 / 1000 = 99. A total of
  // zero or less shows 0 instead of dividing by it.
  const long long percent = total > 0 ? received * 100 / total : 0;
  const double rate = seconds > 0 ? static_cast<double>(received) / seconds : 0;
  char line[128];
  std::snprintf(line, sizeof line, "%3lld%%  %7.1f / %.1f MB  %6.1f MB/s", percent,
                static_cast<double>(received) / bytes_per_megabyte,
                static_cast<double>(total) / bytes_per_megabyte, rate / bytes_per_megabyte);
  return line;
}

void ProgressMeter::start(Clock::time_point now) {
  started_ = now;
  last_drawn_.reset();
  completion_drawn_ = false;
}

std::optional<std::string> ProgressMeter::report(long long received, long long total,
                                                 Clock::time_point now) {
  const bool completes = received >= total;
  const bool due = !last_drawn_ || now - *last_drawn_ >= redraw_interval;
  // A completing report ignores the interval but is drawn once per start; any other waits until
  // 100 ms after the last drawn line.
  if (completes ? completion_drawn_ : !due) {
    return std::nullopt;
  }
  last_drawn_ = now;
  completion_drawn_ = completes;
  const std::chrono::duration<double> elapsed = now - started_;
  return progress_line(received, total, elapsed.count());
}
