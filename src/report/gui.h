#pragma once

#include <string>

// The four calls every stage and transfer reports through. Each hands its
// report to the front end the program registered at start; until one is
// registered, and for a kind of report its front end leaves null, nothing
// is shown.
//
// Which threads may call them is the front end's promise:
// - the window's bridge (ui/bridge.h): any thread; each call queues a
//   one-shot update on the main loop and returns at once, and the updates
//   are applied in the order queued;
// - vesmar-setup's terminal (setup/command_line/console_report.h) and the
//   endpoint checker's table: only the thread that runs the command, as
//   each prints at once;
// - the bench's counter: any thread for progress, which it counts
//   atomically; the outcome from the thread that runs the stages.
void gui_set_status(const std::string& text);
// The byte counts of the transfer are for front ends that show them; the
// window shows the fraction alone.
void gui_set_progress(double fraction, long long received_bytes = 0, long long total_bytes = 0);
void gui_finish_success();
// The cause is why the transfer behind the failure went wrong, for front ends
// that can say more than the message does; empty when none is known. The
// window shows the message alone.
void gui_finish_error(const std::string& message, const std::string& cause = {});

// A front end: what each of the four calls does in it.
struct FrontEnd {
  void (*set_status)(const std::string& text);
  void (*set_progress)(double fraction, long long received_bytes, long long total_bytes);
  void (*finish_success)();
  void (*finish_error)(const std::string& message, const std::string& cause);
};

// Registers the front end, once, before anything reports: the registration
// itself is not guarded against a report on another thread.
void use_front_end(const FrontEnd& front_end);
