#pragma once

#include <string>
#include <vector>

#include "setup/installation_status.h"

// For a person: the facts, then one line per difference. Free to change.
void print_status_text(const InstallationStatus& status,
                       const std::vector<std::string>& differences);

// For a program: one JSON object whose field names and meanings stay as the
// manual page documents them.
void print_status_json(const InstallationStatus& status,
                       const std::vector<std::string>& differences);
