#pragma once

#include <string>
#include <vector>

// What becomes of systemctl's standard output and error.
enum class SystemctlOutput { shown, discarded };

// Runs `systemctl --user` with the arguments, found on PATH, with no shell
// between, and waits for it. The exit status is dropped on purpose: a
// missing systemctl or a user manager that is not running must never fail
// an installation.
void run_systemctl(const std::vector<std::string>& arguments, SystemctlOutput output);

// The same for a question: its standard output written to the open file at
// answer, for the caller to read back once it ended; its standard error
// discarded.
void run_systemctl(const std::vector<std::string>& arguments, int answer);
