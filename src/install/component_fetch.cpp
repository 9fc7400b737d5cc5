#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "install/components.h"
#include "install/flush.h"
#include "install/home.h"
#include "install/installer.h"
#include "transfer/downloader.h"
#include "transfer/hasher.h"
#include "transfer/manifest.h"
#include "transfer/request_url.h"
#include "ui/gui.h"

namespace fs = std::filesystem;

void Installer::install_updater() { fetch_component(updater_component); }

void Installer::fetch_component(const Component& component) {
  gui_set_status(component.status_before_download);
  fs::create_directories(home_dir() / component.folder);

  const fs::path temporary = home_dir() / component.temporary_file;
  const bool downloaded = Downloader::download(request_url(component.remote_program), temporary);
  if (component.download_failed_text != nullptr && !downloaded) {
    throw std::runtime_error(component.download_failed_text);
  }
  if (component.status_before_manifest != nullptr) {
    gui_set_status(component.status_before_manifest);
  }

  const std::string manifest = Downloader::download_text(request_url(component.remote_manifest));
  const std::string expected = extract_hash(manifest);
  const std::string actual = Hasher::sha256_file(temporary);
  // The only guard between the download endpoint and an executable in the
  // user's home: nothing gets its final name unless the digests are equal.
  if (actual != expected) {
    throw std::runtime_error(component.mismatch_text);
  }

  // On disk before it gets its final name, and the name on disk before the
  // next stage: after a power cut the final name holds the verified bytes or
  // nothing at all.
  flush_to_disk(temporary);
  const fs::path final_path = home_dir() / component.final_file;
  fs::rename(temporary, final_path);
  chmod(final_path.c_str(), 0755);
  flush_folders_up_to(home_dir() / component.folder, home_dir());
}
