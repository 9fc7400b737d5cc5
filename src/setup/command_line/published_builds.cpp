/*
 * Turns the command line into a program source paired with a manifest reader. For a bundle, the
 * folder is opened first, its source is built from the metadata and the two digests given on the
 * command line, and the reader is wrapped round that same source.
 */
#include "setup/command_line/published_builds.h"

#include <filesystem>

#include "install/components.h"
#include "setup/bundle/reader.h"
#include "setup/bundle/source.h"
#include "setup/command_line/command_line.h"
#include "transfer/downloader.h"

namespace fs = std::filesystem;

namespace {

ManifestReader bundle_manifests(const fs::path& folder, const ProgramSource& programs) {
  // Both are captured by copy, since the reader outlives published_builds' local folder and
  // source.
  return [folder, programs](const Component& component) {
    const bool held = !bundled_manifest(folder, component).empty();
    return PublishedManifest{programs.manifest_text(component).text, held ? http_ok : 0,
                             programs.manifest_signature(component)};
  };
}

}  // namespace

PublishedBuilds published_builds(const CommandLine& line, const ProgramSource& endpoint) {
  if (line.from.empty()) {
    return {endpoint, endpoint_manifests(), false};
  }
  const fs::path folder(line.from);
  const BundleMetadata metadata = open_bundle(folder);
  ProgramSource programs =
      bundle_source(folder, metadata, {line.application_sha256, line.updater_sha256});
  return {programs, bundle_manifests(folder, programs), true};
}
