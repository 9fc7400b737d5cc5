/*
 * Makes a reader that asks the endpoint each time it is called, not when it is made, and passes on
 * the text and HTTP status as they came.
 */
#include "setup/status/published_manifest.h"

#include <utility>

#include "install/program_source.h"
#include "transfer/signature.h"

ManifestReader endpoint_manifests() {
  return [](const Component& component) {
    const ProgramSource& endpoint = endpoint_source();
    PublishedManifest manifest;
    TextTransfer answer = endpoint.manifest_text(component);
    manifest.text = std::move(answer.text);
    manifest.http_status = answer.result.http_status;
    if (!built_in_signing_keys().empty()) {
      manifest.signature = endpoint.manifest_signature(component);
    }
    return manifest;
  };
}
