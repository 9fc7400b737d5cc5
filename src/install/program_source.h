#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "transfer/signature.h"

struct Component;

// Where a run takes the two programs and their manifests from. The stages
// verify whatever a source provides the same way, so a source never decides
// what counts as verified.
struct ProgramSource {
  // Puts the component's program at the path; false when that did not
  // complete (a broken transfer, say).
  std::function<bool(const Component&, const std::filesystem::path&)> put_program;
  // The component's manifest as text; empty when there is none.
  std::function<std::string(const Component&)> manifest_text;
  // The maker's signature of that manifest, asked for only by a build that
  // carries signing keys.
  std::function<SignatureText(const Component&)> manifest_signature;
};

// The download endpoint of this build, with progress reported as it arrives.
const ProgramSource& endpoint_source();
