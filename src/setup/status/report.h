#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "setup/status/differences.h"
#include "setup/status/installation_status.h"

// For a person: the facts, then one line per difference. Free to change.
void print_status_text(const InstallationStatus& status,
                       const std::vector<Difference>& differences);

// For a program: one object whose field names and meanings stay as the
// manual page documents them, and the differences' codes with them.
nlohmann::ordered_json status_json(const InstallationStatus& status,
                                   const std::vector<Difference>& differences);

// The same object when no status could be gathered: the installation's
// fields null, and why, in the words printed on standard error.
nlohmann::ordered_json status_error_json(const std::string& error);

// A text, or null when it is empty.
nlohmann::ordered_json text_or_null(const std::string& text);

// A JSON value as one document on standard output.
void print_json(const nlohmann::ordered_json& value);
