#pragma once

#include <sysexits.h>

#include <string>

#include "install/texts.h"
#include "setup/command_line/command_line.h"

// A run that ended on this red line: 75 when another installation of the
// home held the lock, so a caller knows to try again later; 1 otherwise.
inline int failure_exit_status(const std::string& red_line) {
  return red_line == texts::installation_running ? EX_TEMPFAIL : 1;
}

// vesmar-setup's subcommands; each returns the exit status.
int install_command(const CommandLine& line);
int status_command(const CommandLine& line);
int uninstall_command(const CommandLine& line);
int rollback_command(const CommandLine& line);
