#pragma once

#include <string>

// The value of the first "hash256" member of a manifest, found by a text
// scan rather than a JSON parse, taken verbatim; empty when the key is
// absent or has no quoted value after it.
std::string extract_hash(const std::string& manifest);
