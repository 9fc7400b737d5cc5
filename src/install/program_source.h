#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "transfer/signature.h"
#include "transfer/transfer_result.h"

struct Component;

// Where a run takes the two programs and their manifests from. The stages
// verify whatever a source provides the same way, so a source never decides
// what counts as verified.
struct ProgramSource {
  // Puts the component's program at the path; incomplete when that did not
  // complete (a broken transfer, say), with why.
  std::function<TransferResult(const Component&, const std::filesystem::path&)> put_program;
  // The component's manifest as text, empty when there is none, and what
  // happened to its transfer.
  std::function<TextTransfer(const Component&)> manifest_text;
  // The maker's signature of that manifest, asked for only by a build that
  // carries signing keys.
  std::function<SignatureText(const Component&)> manifest_signature;
};

// The download endpoint of this build, with progress reported as it arrives.
const ProgramSource& endpoint_source();
