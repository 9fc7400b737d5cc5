#include "setup/status/published_manifest.h"

#include <utility>

#include "install/components.h"
#include "transfer/downloader.h"
#include "transfer/request_url.h"
#include "transfer/signature_fetch.h"

ManifestReader endpoint_manifests() {
  return [](const Component& component) {
    PublishedManifest manifest;
    TextTransfer answer = Downloader::transfer_text(request_url(component.remote_manifest));
    manifest.text = std::move(answer.text);
    manifest.http_status = answer.result.http_status;
    if (!built_in_signing_keys().empty()) {
      manifest.signature = fetch_signature(component.remote_manifest);
    }
    return manifest;
  };
}
