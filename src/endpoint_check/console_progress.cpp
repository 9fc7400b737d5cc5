#include "endpoint_check/console_progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

void show_progress(double fraction, long long, long long) {
  if (isatty(STDERR_FILENO)) {
    std::fprintf(stderr, "\r%3d%%", static_cast<int>(fraction * 100));
  }
}

}  // namespace

const FrontEnd console_progress{nullptr, show_progress, nullptr, nullptr};
