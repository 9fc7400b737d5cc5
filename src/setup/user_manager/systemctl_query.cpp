#include "setup/user_manager/systemctl_query.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct PipeClose {
  // The exit status says the same as the answer (is-active exits non-zero
  // for "inactive"), so it is not looked at.
  void operator()(FILE* pipe) const { pclose(pipe); }
};
using CommandPipe = std::unique_ptr<FILE, PipeClose>;

std::optional<std::string> first_line_of(const std::string& command_line) {
  const std::string command = command_line + " 2>/dev/null";
  CommandPipe pipe(popen(command.c_str(), "r"));
  if (!pipe) {
    return std::nullopt;
  }
  char line[256];
  if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
    return std::nullopt;
  }
  line[std::strcspn(line, "\n")] = '\0';
  if (line[0] == '\0') {
    return std::nullopt;
  }
  return std::string(line);
}

// Blocks of PROPERTY=VALUE lines, one block a unit, blank lines between.
std::vector<UnitProperties> property_blocks(FILE* pipe) {
  std::vector<UnitProperties> blocks(1);
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    const char* equals = std::strchr(line, '=');
    if (equals == nullptr) {
      if (!blocks.back().empty()) {
        blocks.emplace_back();
      }
      continue;
    }
    blocks.back()[std::string(line, static_cast<std::size_t>(equals - line))] = equals + 1;
  }
  if (blocks.back().empty()) {
    blocks.pop_back();
  }
  return blocks;
}

}  // namespace

std::optional<std::string> systemctl_answer(const std::string& verb, const std::string& unit) {
  return first_line_of("systemctl --user " + verb + " " + unit);
}

bool user_manager_reachable() {
  // Every manager has a version; only one that answers prints it.
  return first_line_of("systemctl --user show --property=Version --value").has_value();
}

std::vector<UnitProperties> unit_properties(const std::vector<std::string>& units,
                                            const std::string& properties) {
  std::string command = "systemctl --user show -p " + properties;
  for (const std::string& unit : units) {
    command += " " + unit;
  }
  CommandPipe pipe(popen((command + " 2>/dev/null").c_str(), "r"));
  if (!pipe) {
    return {};
  }
  std::vector<UnitProperties> blocks = property_blocks(pipe.get());
  return blocks.size() == units.size() ? blocks : std::vector<UnitProperties>{};
}
