#pragma once

#include <optional>
#include <string>

struct ProgramSource;

// vesmar-setup's installation, an update of a running kiosk: both new
// programs verified and on the disk first, then a switch in which each file
// of the installation is replaced in one rename and the services restarted
// once. A failure before the switch leaves the installation as it was, its
// services running; a cut at any instant leaves the old build or the new one
// whole. Reports through the gui_ functions, success only when
// both units are active at the end. Returns the one line that names the
// units that are not active when the files are in place but a unit is not;
// nothing otherwise.
std::optional<std::string> run_update(const ProgramSource& source);
