#pragma once

#include <optional>
#include <string>

struct ProgramSource;

// vesmar-setup's installation: the window's stages in another order, so that
// the existing installation is stopped only once both new programs are
// verified and on the disk; a failure before that leaves it as it was, its
// services running. Reports through the gui_ functions, success only when
// both units are active at the end. Returns the one line that names the
// units that are not active when the files are in place but a unit is not;
// nothing otherwise.
std::optional<std::string> run_update(const ProgramSource& source);
