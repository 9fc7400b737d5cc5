#pragma once

#include <functional>
#include <string>

#include "transfer/signature.h"

struct Component;

// A manifest as a status compares with it: its text, and the HTTP status it
// came with (0 when none arrived); and the maker's signature of it, asked
// for only by a build that carries signing keys.
struct PublishedManifest {
  std::string text;
  long http_status = 0;
  SignatureText signature;
};

using ManifestReader = std::function<PublishedManifest(const Component&)>;

// What this build's endpoint publishes now.
ManifestReader endpoint_manifests();
