// The gui_ functions for a benchmark without a window: they count, and
// remember how the run ended.
#include <atomic>

#include "ui/gui.h"

std::atomic<long> progress_reports{0};
bool finished_green = false;

void gui_set_status(const std::string&) {}
void gui_set_progress(double, long long, long long) { ++progress_reports; }
void gui_finish_success() { finished_green = true; }
void gui_finish_error(const std::string&) {}
