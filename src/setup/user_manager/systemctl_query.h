#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// What `systemctl --user VERB UNIT` prints on its first line ("active" for
// is-active, say); nothing when it printed nothing, as when there is no
// systemctl or no user manager to ask. Only for verbs that change nothing.
std::optional<std::string> systemctl_answer(const std::string& verb, const std::string& unit);

// Whether the user manager answers at all: a user manager that cannot be
// reached is one difference, not an inactive answer for every unit.
bool user_manager_reachable();

// What `systemctl --user show -p PROPERTY,...` prints for each unit, as
// property and value, one map per unit in the order asked; an empty list when
// the user manager gave no answer.
using UnitProperties = std::map<std::string, std::string>;
std::vector<UnitProperties> unit_properties(const std::vector<std::string>& units,
                                            const std::string& properties);
