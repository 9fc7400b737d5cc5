// The gui_ functions for a benchmark without a window: they count.
#include <atomic>

#include "ui/gui.h"

std::atomic<long> progress_reports{0};

void gui_set_status(const std::string&) {}
void gui_set_progress(double, long long, long long) { ++progress_reports; }
void gui_finish_success() {}
void gui_finish_error(const std::string&) {}
