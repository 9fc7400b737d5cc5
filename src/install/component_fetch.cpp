#include <filesystem>
#include <string>

#include "install/components.h"
#include "install/executable.h"
#include "install/flush.h"
#include "install/home.h"
#include "install/installer.h"
#include "install/program_source.h"
#include "install/stage_failure.h"
#include "report/gui.h"
#include "transfer/hasher.h"
#include "transfer/manifest.h"
#include "transfer/signature.h"

namespace fs = std::filesystem;

namespace {

// A build with keys trusts a manifest only when the maker signed it; the
// refusal is the component's mismatch, its cause the signature's fault.
void check_signature(const Component& component, const std::string& manifest,
                     const ProgramSource& source) {
  const SigningKeys& keys = built_in_signing_keys();
  if (keys.empty()) {
    return;
  }
  const std::string problem =
      signature_problem(manifest, source.manifest_signature(component), keys);
  if (!problem.empty()) {
    throw StageFailure(component.mismatch_text,
                       std::string(component.name) + " signature: " + problem);
  }
}

}  // namespace

void Installer::install_updater() { fetch_component(updater_component); }

void Installer::fetch_component(const Component& component) {
  const fs::path temporary = home_dir() / component.temporary_file;
  stage_component(component, temporary, endpoint_source());
  place_component(component, temporary);
}

void Installer::stage_component(const Component& component, const fs::path& temporary,
                                const ProgramSource& source) {
  gui_set_status(component.status_before_download);
  fs::create_directories(temporary.parent_path());

  const TransferResult program = source.put_program(component, temporary);
  if (!program.complete && program.out_of_space) {
    throw StageFailure(component.out_of_space_text, program.cause);
  }
  if (component.download_failed_text != nullptr && !program.complete) {
    throw StageFailure(component.download_failed_text, program.cause);
  }
  if (component.status_before_manifest != nullptr) {
    gui_set_status(component.status_before_manifest);
  }

  const TextTransfer manifest = source.manifest_text(component);
  const std::string expected = extract_hash(manifest.text);
  const std::string actual = Hasher::sha256_file(temporary);
  // The guard between a source and an executable in the user's home:
  // nothing gets its final name unless the digests are equal and, in a
  // build with keys, the maker signed the manifest that says so.
  if (actual != expected) {
    // The later transfer that went wrong says more of the mismatch.
    throw StageFailure(component.mismatch_text,
                       manifest.result.cause.empty() ? program.cause : manifest.result.cause);
  }
  check_signature(component, manifest.text, source);
  // On disk before it can get its final name: after a power cut the final
  // name holds the verified bytes or nothing at all.
  flush_to_disk(temporary);
}

void Installer::place_component(const Component& component, const fs::path& staged) {
  const fs::path folder = home_dir() / component.folder;
  fs::create_directories(folder);
  const fs::path final_path = home_dir() / component.final_file;
  make_executable(staged);
  // The mode on the disk before the name: a power cut never leaves the final
  // name on a program that cannot be run.
  flush_to_disk(staged);
  fs::rename(staged, final_path);
  // The name on disk before the next stage.
  flush_folders_up_to(folder, home_dir());
}
