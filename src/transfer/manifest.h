#pragma once

#include <cstddef>
#include <string>

// A manifest is a few hundred bytes; a text larger than this is not one (a
// misconfigured server, a captive portal, a damaged bundle) and must not
// grow memory without end.
constexpr std::size_t manifest_size_limit = std::size_t{1024} * 1024;

// The value of the first "hash256" member of a manifest, found by a text
// scan rather than a JSON parse, taken verbatim; empty when the key is
// absent or has no quoted value after it.
std::string extract_hash(const std::string& manifest);

// Why a manifest answered with this HTTP status (0: no answer came) gave no
// digest: "no response", "HTTP 404" or "no hash256 value in it".
std::string manifest_problem(long http_status);
