#include "setup/user_manager/unit_activity.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "install/layout.h"
#include "setup/user_manager/systemctl_query.h"
#include "setup/user_manager/unit_exits.h"

namespace {

// Long enough for a program that exits at once to have exited; the
// application's own start delay has passed when start returned.
constexpr std::chrono::seconds settle_time{1};

// One more part of a line, after a separator once the line holds any.
void append(std::string& line, const std::string& part, const char* separator = "; ") {
  line += (line.empty() ? "" : separator) + part;
}

}  // namespace

bool updater_between_checks(const std::string& unit) {
  if (unit != updater_unit) {
    return false;
  }
  const std::vector<UnitProperties> read = unit_properties({unit}, exit_properties);
  return !read.empty() && exited_cleanly(read.front());
}

std::optional<std::string> units_not_active() {
  std::this_thread::sleep_for(settle_time);
  std::string line;
  std::string unanswered;
  for (const char* unit : {application_unit, updater_unit}) {
    const std::optional<std::string> answer = systemctl_answer("is-active", unit);
    if (answer == "active" || (answer && updater_between_checks(unit))) {
      continue;
    }
    if (!answer) {
      append(unanswered, unit, ", ");
      continue;
    }
    append(line, std::string(unit) + ": not active (is-active: " + *answer + ")");
  }
  if (!unanswered.empty()) {
    append(line, unanswered + ": not active, the user manager cannot be reached");
  }
  if (line.empty()) {
    return std::nullopt;
  }
  return line;
}

std::optional<std::string> units_not_stopped() {
  if (!user_manager_reachable()) {
    return std::string(application_unit) + ", " + updater_unit +
           ": not stopped, the user manager cannot be reached";
  }
  std::string line;
  for (const char* unit : {application_unit, updater_unit}) {
    const std::optional<std::string> answer = systemctl_answer("is-active", unit);
    // Only these two say no process of the unit runs; activating,
    // deactivating or reloading may still leave one.
    if (answer == "inactive" || answer == "failed") {
      continue;
    }
    append(line,
           std::string(unit) + ": not stopped (is-active: " + answer.value_or("no answer") + ")");
  }
  if (line.empty()) {
    return std::nullopt;
  }
  return line;
}
