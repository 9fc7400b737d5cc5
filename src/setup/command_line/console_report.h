#pragma once

#include <string>

// The command line's side of the four gui_ functions (ui/gui.h): status lines
// and the outcome on the terminal, printed as they are reported. This is how
// the run ended, as far as it was reported.
struct RunOutcome {
  bool succeeded = false;
  std::string error;
};

const RunOutcome& reported_outcome();

// Status and progress lines go to standard error from now on, leaving
// standard output to one JSON document.
void report_lines_on_standard_error();
