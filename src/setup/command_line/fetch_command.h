#pragma once

#include <string>

// vesmar-setup fetch DIR: both programs and their manifests from this build's
// endpoint, verified as an installation verifies them, written to DIR as a
// bundle, whole or not at all. Returns the exit status: 0 fetched, 1 a
// program does not match its manifest (or could not be written), 69 the
// endpoint cannot be reached or a manifest cannot be fetched, 2 DIR cannot be
// a bundle's place, or is no longer what it was when the fetch began.
int fetch_bundle(const std::string& directory);
