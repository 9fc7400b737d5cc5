#pragma once

#include <functional>
#include <string>

#include "install/program_source.h"

struct CommandLine;
struct Component;

// A manifest as a status compares with it: its text, and the HTTP status it
// came with; 0 when none arrived.
struct PublishedManifest {
  std::string text;
  long http_status = 0;
};

using ManifestReader = std::function<PublishedManifest(const Component&)>;

// What this build's endpoint publishes now.
ManifestReader endpoint_manifests();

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

// Raises NotABundle (setup/bundle_reader.h) when --from names no bundle.
PublishedBuilds published_builds(const CommandLine& line);
