#pragma once

#include "install/program_source.h"
#include "setup/status/published_manifest.h"

struct CommandLine;

// Where a command takes the builds it installs or compares with: this build's
// endpoint, or, with --from, a bundle and nothing else. A bundle's manifests
// are read as an install from it reads them, so status and install agree on
// what it publishes; a bundle's manifest counts as answered with 200 when the
// bundle holds it, and as no answer when it does not.
struct PublishedBuilds {
  ProgramSource programs;
  ManifestReader manifests;
  // From a bundle: a manifest it lacks is not for want of a network.
  bool bundled = false;
};

// Raises NotABundle (setup/bundle/reader.h) when --from names no bundle.
// Without --from the programs come from endpoint.
PublishedBuilds published_builds(const CommandLine& line,
                                 const ProgramSource& endpoint = endpoint_source());
