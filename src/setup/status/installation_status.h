#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "install/build_files.h"
#include "setup/status/published_manifest.h"

// An installation as seen from outside, against what the installer would
// make of it now.

struct UnitStatus {
  std::string name;
  std::filesystem::path path;
  bool present = false;
  // Byte for byte what the service stage writes.
  bool as_written = false;
  std::filesystem::path link;
  // The wants-link resolves to the unit file.
  bool linked = false;
  // The user manager's answers; nothing when it gave none.
  std::optional<std::string> is_enabled;
  std::optional<std::string> is_active;
  // Not active, but the updater between two checks: it exited 0 and waits
  // for its next start.
  bool between_checks = false;
};

struct ComponentStatus {
  std::string name;
  std::filesystem::path path;
  bool present = false;
  bool executable = false;
  // Nothing when the file is absent or cannot be read.
  std::optional<std::string> sha256;
  // 0 when no response arrived.
  long manifest_http_status = 0;
  // The manifest's value, scanned as the installer scans it; only from a
  // 200 response that holds one.
  std::optional<std::string> published_sha256;
  // Whether the maker's signature of that manifest was checked: only in a
  // build that carries keys, and only for a manifest that gave a digest.
  bool signature_checked = false;
  // Why it does not verify; empty when it does.
  std::string signature_problem;
  UnitStatus unit;

  // A published digest counts only when its manifest is the maker's.
  bool published_trusted() const {
    return published_sha256 && (!signature_checked || signature_problem.empty());
  }
  bool current() const { return sha256 && published_trusted() && *sha256 == *published_sha256; }
  // The installed program is the one the maker's verified signature vouches for.
  bool signed_build() const { return signature_checked && current(); }
};

// Where a switch between builds stands: none, one whose renames or restart
// did not all happen, or one whose build is in place and restarted but has
// not proved itself.
enum class SwitchState { none, unfinished, unproven };

struct PreviousBuild {
  std::filesystem::path path;
  // As recorded when it was the build in place.
  BuildDigests digests;
};

struct InstallationStatus {
  ComponentStatus application;
  ComponentStatus updater;
  // Whether the user manager answered; without it the units' answers say nothing.
  bool manager_reachable = false;
  SwitchState switch_state = SwitchState::none;
  // The build the last update replaced and kept; nothing when none is kept.
  std::optional<PreviousBuild> previous;
};

// Reads files, reads the two manifests and asks the user manager; changes
// nothing. Raises only when HOME is unusable.
InstallationStatus gather_status(const ManifestReader& manifests = endpoint_manifests());
