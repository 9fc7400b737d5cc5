#include "counting_gui.h"

std::atomic<long> progress_reports{0};
bool finished_green = false;

namespace {

void count_progress(double, long long, long long) { ++progress_reports; }
void note_success() { finished_green = true; }

}  // namespace

const FrontEnd counting_gui{nullptr, count_progress, note_success, nullptr};
