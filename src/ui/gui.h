#pragma once

#include <string>

// Safe to call from any thread: each call queues a one-shot update on the
// main loop and returns at once. Updates are applied in the order queued.
void gui_set_status(const std::string& text);
void gui_set_progress(double fraction);
void gui_finish_success();
void gui_finish_error(const std::string& message);
