#pragma once

#include "setup/command_line.h"

// vesmar-setup's subcommands; each returns the exit status.
int install_command(const CommandLine& line);
int status_command(const CommandLine& line);
int uninstall_command(const CommandLine& line);
