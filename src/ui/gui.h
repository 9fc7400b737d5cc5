#pragma once

#include <string>

// Safe to call from any thread: each call queues a one-shot update on the
// main loop and returns at once. Updates are applied in the order queued.
void gui_set_status(const std::string& text);
// The byte counts of the transfer are for front ends that show them; the
// window shows the fraction alone.
void gui_set_progress(double fraction, long long received_bytes = 0, long long total_bytes = 0);
void gui_finish_success();
void gui_finish_error(const std::string& message);
