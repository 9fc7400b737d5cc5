#include "setup/user_manager/systemctl_query.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "install/descriptor.h"
#include "install/systemctl.h"

namespace {

// What systemctl printed, written to a file in memory rather than a pipe, so
// that it ends whatever it prints before the answer is read. The exit status
// says the same as the answer (is-active exits non-zero for "inactive"), so
// only what was printed is looked at; nothing when it could not be asked.
std::string systemctl_output(const std::vector<std::string>& arguments) {
  const Descriptor answer(::memfd_create("systemctl-answer", MFD_CLOEXEC));
  if (!answer) {
    return "";
  }
  run_systemctl(arguments, answer.get());
  std::string printed;
  char buffer[4096];
  for (;;) {
    const ssize_t count =
        ::pread(answer.get(), buffer, sizeof buffer, static_cast<off_t>(printed.size()));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return printed;
    }
    printed.append(buffer, static_cast<std::size_t>(count));
  }
}

std::optional<std::string> first_line_of(const std::vector<std::string>& arguments) {
  std::istringstream printed(systemctl_output(arguments));
  std::string line;
  if (!std::getline(printed, line) || line.empty()) {
    return std::nullopt;
  }
  return line;
}

// Blocks of PROPERTY=VALUE lines, one block a unit, blank lines between.
std::vector<UnitProperties> property_blocks(const std::string& printed) {
  std::vector<UnitProperties> blocks(1);
  std::istringstream lines(printed);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      if (!blocks.back().empty()) {
        blocks.emplace_back();
      }
      continue;
    }
    blocks.back()[line.substr(0, equals)] = line.substr(equals + 1);
  }
  if (blocks.back().empty()) {
    blocks.pop_back();
  }
  return blocks;
}

}  // namespace

std::optional<std::string> systemctl_answer(const std::string& verb, const std::string& unit) {
  return first_line_of({verb, unit});
}

bool user_manager_reachable() {
  // Every manager has a version; only one that answers prints it.
  return first_line_of({"show", "--property=Version", "--value"}).has_value();
}

std::vector<UnitProperties> unit_properties(const std::vector<std::string>& units,
                                            const std::string& properties) {
  std::vector<std::string> arguments = {"show", "-p", properties};
  arguments.insert(arguments.end(), units.begin(), units.end());
  std::vector<UnitProperties> blocks = property_blocks(systemctl_output(arguments));
  return blocks.size() == units.size() ? blocks : std::vector<UnitProperties>{};
}
