/*
 * Supplies one shared source whose three callbacks turn a component's remote names into transfers;
 * the signature is fetched by the manifest's name.
 */
#include "install/program_source.h"

#include "install/components.h"
#include "transfer/downloader.h"
#include "transfer/request_url.h"
#include "transfer/signature_fetch.h"

const ProgramSource& endpoint_source() {
  // Built on the first call and kept from then on, so callers may hold the reference.
  static const ProgramSource source{
      [](const Component& component, const std::filesystem::path& destination) {
        return Downloader::transfer_file(request_url(component.remote_program), destination);
      },
      [](const Component& component) {
        return Downloader::transfer_text(request_url(component.remote_manifest));
      },
      [](const Component& component) { return fetch_signature(component.remote_manifest); },
  };
  return source;
}
