/*
 * Collects the facts of an installation into one InstallationStatus: the files on disk, the
 * published manifests, the user manager's answers and the state of any switch. Each unit is
 * examined first and handed to its component, which adds the program's own digest and the
 * published one. Missing files and absent answers are recorded as false or empty values, so that
 * later code can report them together.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "install/components.h"
#include "install/home.h"
#include "install/kept_build.h"
#include "install/layout.h"
#include "install/switch_marker.h"
#include "install/unit_files.h"
#include "setup/status/installation_status.h"
#include "setup/user_manager/systemctl_query.h"
#include "setup/user_manager/unit_activity.h"
#include "transfer/downloader.h"
#include "transfer/hasher.h"
#include "transfer/manifest.h"
#include "transfer/signature.h"

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// A runtime_error from the hasher becomes an empty result, so one unreadable program does not end
// the whole status; other exceptions pass through.
std::optional<std::string> file_digest(const fs::path& path) {
  try {
    return Hasher::sha256_file(path);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// Empty when the file cannot be read, which no unit file is meant to be.
std::string file_text(const fs::path& path) {
  // A stream that did not open yields no characters, so the iterators give an empty string without
  // an error.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

UnitStatus unit_status(const fs::path& home, const std::string& name, const std::string& body) {
  UnitStatus unit;
  unit.name = name;
  unit.path = unit_folder(home) / name;
  unit.present = is_file(unit.path);
  // The whole text is compared, so a one-byte edit by hand makes this false.
  unit.as_written = unit.present && file_text(unit.path) == unit_file_text(name, body);
  unit.link = wants_folder(home) / name;
  std::error_code ignored;
  // equivalent() follows symbolic links, so a link counts when it leads to this very file, however
  // its target is spelled. With the error code a missing link gives false instead of an exception.
  unit.linked = unit.present && fs::equivalent(unit.link, unit.path, ignored);
  unit.is_enabled = systemctl_answer("is-enabled", name);
  unit.is_active = systemctl_answer("is-active", name);
  // Asked when the manager did answer, and with something other than active; no answer leaves this
  // false.
  unit.between_checks =
      unit.is_active && *unit.is_active != "active" && updater_between_checks(name);
  return unit;
}

ComponentStatus component_status(const fs::path& home, const std::string& name,
                                 const Component& component, const ManifestReader& manifests,
                                 UnitStatus unit) {
  ComponentStatus status;
  status.name = name;
  status.path = home / component.final_file;
  status.present = is_file(status.path);
  // access() answers for the real user running this process, so the same file can give another
  // result under another account.
  status.executable = status.present && ::access(status.path.c_str(), X_OK) == 0;
  if (status.present) {
    status.sha256 = file_digest(status.path);
  }
  // Read even when the program is missing, so the status can tell both facts.
  const PublishedManifest manifest = manifests(component);
  status.manifest_http_status = manifest.http_status;
  const std::string published = extract_hash(manifest.text);
  // Both conditions are needed: an error page may hold text that scans as a digest, and a 200
  // response may hold none.
  if (status.manifest_http_status == http_ok && !published.empty()) {
    status.published_sha256 = published;
    const SigningKeys& keys = built_in_signing_keys();
    status.signature_checked = !keys.empty();
    if (status.signature_checked) {
      status.signature_problem = signature_problem(manifest.text, manifest.signature, keys);
    }
  }
  status.unit = std::move(unit);
  return status;
}

SwitchState switch_state(const fs::path& home) {
  const std::optional<SwitchMarker> marker = read_switch_marker(home);
  if (!marker) {
    return SwitchState::none;
  }
  // A marker is present from here on, so what remains is whether the switch has only its proof
  // left or still has steps to do.
  return switch_awaits_proof(home, *marker) ? SwitchState::unproven : SwitchState::unfinished;
}

std::optional<PreviousBuild> previous_build(const fs::path& home) {
  const std::optional<BuildDigests> digests = kept_build_digests(home);
  if (!digests) {
    return std::nullopt;
  }
  return PreviousBuild{home / kept_build_folder, *digests};
}

}  // namespace

// The braces fill InstallationStatus by position, so their order must match the declaration; they
// are also evaluated in that order, the application first.
InstallationStatus gather_status(const ManifestReader& manifests) {
  const fs::path home = home_dir();
  return {
      component_status(home, "application", application_component, manifests,
                       unit_status(home, application_unit, application_service_body)),
      component_status(home, "updater", updater_component, manifests,
                       unit_status(home, updater_unit, updater_service_body)),
      user_manager_reachable(),
      switch_state(home),
      previous_build(home),
  };
}
