#include "install/switch_marker.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "install/atomic_file.h"
#include "install/components.h"
#include "install/flush.h"
#include "install/layout.h"
#include "install/sha256_digest.h"
#include "transfer/hasher.h"

namespace fs = std::filesystem;

namespace {

const char* target_word(SwitchMarker::Target target) {
  return target == SwitchMarker::Target::kept_build ? "previous" : "new";
}

const char* phase_word(SwitchMarker::Phase phase) {
  return phase == SwitchMarker::Phase::proving ? "proving" : "switching";
}

// Four lines of a key and a word each, or the unreadable marker; nothing in
// it is taken for anything but these words and two digests.
SwitchMarker parsed_marker(std::istream& in) {
  std::map<std::string, std::string> fields;
  std::string key, value;
  while (fields.size() <= 4 && in >> key >> value) {
    fields[key] = value;
  }
  SwitchMarker marker;
  if (fields.size() != 4) {
    return marker;
  }
  const std::string target = fields["target"];
  const std::string phase = fields["phase"];
  const BuildDigests digests{fields["application"], fields["updater"]};
  if ((target != "new" && target != "previous") || (phase != "switching" && phase != "proving") ||
      !is_sha256_digest(digests.application) || !is_sha256_digest(digests.updater)) {
    return marker;
  }
  marker.target =
      target == "previous" ? SwitchMarker::Target::kept_build : SwitchMarker::Target::new_build;
  marker.phase = phase == "proving" ? SwitchMarker::Phase::proving : SwitchMarker::Phase::switching;
  marker.digests = digests;
  return marker;
}

std::string digest_or_empty(const fs::path& path) {
  try {
    return Hasher::sha256_file(path);
  } catch (const std::runtime_error&) {
    return "";
  }
}

}  // namespace

void write_switch_marker(const fs::path& home, const SwitchMarker& marker) {
  std::ostringstream text;
  text << "target " << target_word(marker.target) << "\nphase " << phase_word(marker.phase)
       << "\napplication " << marker.digests.application << "\nupdater " << marker.digests.updater
       << "\n";
  replace_file(home / switch_marker_file, text.str(), 0644);
  flush_to_disk(home);
}

std::optional<SwitchMarker> read_switch_marker(const fs::path& home) {
  const fs::path path = home / switch_marker_file;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) {
    return std::nullopt;
  }
  std::ifstream in(path);
  return parsed_marker(in);
}

void clear_switch_marker(const fs::path& home) {
  fs::remove(home / switch_marker_file);
  flush_to_disk(home);
}

bool switch_awaits_proof(const fs::path& home, const SwitchMarker& marker) {
  return marker.phase == SwitchMarker::Phase::proving && installed_digests(home) == marker.digests;
}

BuildDigests installed_digests(const fs::path& home) {
  return {digest_or_empty(home / application_component.final_file),
          digest_or_empty(home / updater_component.final_file)};
}
