#pragma once

#include <atomic>

#include "report/gui.h"

// The front end of a benchmark without a window: it counts progress reports,
// from any thread, and remembers whether the run ended green; it shows
// nothing.
extern const FrontEnd counting_gui;

extern std::atomic<long> progress_reports;
extern bool finished_green;
