#pragma once

#include <string>

// The command line's side of the four gui_ functions (ui/gui.h): status lines
// and the outcome on the terminal, printed as they are reported. This is how
// the run ended, as far as it was reported.
struct RunOutcome {
  bool succeeded = false;
  std::string error;
  // Transfers tried again after a transient failure.
  int retries = 0;
};

const RunOutcome& reported_outcome();

// Status and progress lines go to standard error from now on, leaving
// standard output to one JSON document.
void report_lines_on_standard_error();

// One line on standard error for a transfer tried again, counted in the
// outcome; a progress line on screen is closed first.
void report_retry(const std::string& line);
