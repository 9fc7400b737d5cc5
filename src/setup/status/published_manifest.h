#pragma once

#include <functional>
#include <string>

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
