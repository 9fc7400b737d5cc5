#include "setup/command_line/console_report.h"

#include <unistd.h>

#include <cstdio>

#include "report/outcome_texts.h"
#include "setup/command_line/progress_meter.h"

namespace {

struct Console {
  // Where status and progress lines go: standard output, unless that is
  // kept for one JSON document.
  FILE* lines = stdout;
  // Only a person at a terminal sees a redrawn line as one; in a log every
  // redraw would be a line of noise.
  bool terminal = isatty(STDOUT_FILENO) == 1;
  ProgressMeter meter;
  // How wide the progress line on screen is; 0 when none is open.
  std::size_t progress_width = 0;
  RunOutcome outcome;
};

Console& console() {
  static Console state;
  return state;
}

// A progress line stays on screen, showing how its transfer ended.
void close_progress_line() {
  if (console().progress_width > 0) {
    std::fputc('\n', console().lines);
    console().progress_width = 0;
  }
}

void print_line(const std::string& text) {
  close_progress_line();
  std::fprintf(console().lines, "%s\n", text.c_str());
  // Flushed at once, so a log follows the run and the systemctl commands of
  // the stages, writing to the same output, come after what preceded them.
  std::fflush(console().lines);
}

void draw_progress(const std::string& line) {
  Console& state = console();
  // Spaces cover whatever a longer previous line left behind.
  const std::size_t padding =
      state.progress_width > line.size() ? state.progress_width - line.size() : 0;
  std::fprintf(state.lines, "\r%s%*s", line.c_str(), static_cast<int>(padding), "");
  std::fflush(state.lines);
  state.progress_width = line.size() + padding;
}

}  // namespace

const RunOutcome& reported_outcome() { return console().outcome; }

void report_lines_on_standard_error() {
  console().lines = stderr;
  console().terminal = isatty(STDERR_FILENO) == 1;
}

void report_retry(const std::string& line) {
  close_progress_line();
  std::fflush(console().lines);
  std::fprintf(stderr, "%s\n", line.c_str());
  ++console().outcome.retries;
}

namespace {

void set_status(const std::string& text) {
  print_line(text);
  console().meter.start(ProgressMeter::Clock::now());
}

void set_progress(double, long long received_bytes, long long total_bytes) {
  if (!console().terminal) {
    return;
  }
  const auto line =
      console().meter.report(received_bytes, total_bytes, ProgressMeter::Clock::now());
  if (line) {
    draw_progress(*line);
  }
}

void finish_success() {
  print_line(texts::installation_succeeded);
  console().outcome.succeeded = true;
}

// The red line's text, then, for a technician, why the transfer behind it went
// wrong: the window's texts cannot tell a name that does not resolve from a
// refused connection or a certificate problem.
void finish_error(const std::string& message, const std::string& cause) {
  close_progress_line();
  std::fflush(console().lines);
  std::fprintf(stderr, "%s\n", message.c_str());
  if (!cause.empty()) {
    std::fprintf(stderr, "%s\n", cause.c_str());
  }
  console().outcome.error = message;
  console().outcome.cause = cause;
}

}  // namespace

const FrontEnd console_front_end{set_status, set_progress, finish_success, finish_error};
