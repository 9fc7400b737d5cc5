#include <unistd.h>

#include <cstdio>

#include "ui/gui.h"

// The checker has no window: transfer progress goes to a terminal on stderr,
// and nowhere when stderr is not one.
void gui_set_progress(double fraction, long long, long long) {
  if (isatty(STDERR_FILENO)) {
    std::fprintf(stderr, "\r%3d%%", static_cast<int>(fraction * 100));
  }
}
