/*
 * Supplies the source that fetches programs and manifests from the download endpoint, each by its
 * remote path in the component.
 */
#include "install/program_source.h"

#include "install/components.h"
#include "transfer/downloader.h"
#include "transfer/request_url.h"

const ProgramSource& endpoint_source() {
  // Built on the first call and kept until exit, so the returned reference stays valid.
  static const ProgramSource source{
      [](const Component& component, const std::filesystem::path& destination) {
        return Downloader::download(request_url(component.remote_program), destination);
      },
      [](const Component& component) {
        return Downloader::download_text(request_url(component.remote_manifest));
      },
  };
  return source;
}
