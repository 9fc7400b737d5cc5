#pragma once

// Runs a command line through the shell and waits for it. The exit status is
// dropped on purpose: a missing systemctl or a user manager that is not
// running must never fail an installation.
void run_command(const char* command_line);
