#pragma once

#include <string>

#include "report/gui.h"

// The command line's front end for the four gui_ functions (report/gui.h):
// status lines and the outcome on the terminal, printed as they are reported,
// from the one thread that runs the command.
extern const FrontEnd console_front_end;

// How the run ended, as far as it was reported.
struct RunOutcome {
  bool succeeded = false;
  std::string error;
  // Why the transfer behind the error went wrong; empty when none is known.
  std::string cause;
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
