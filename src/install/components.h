#pragma once

#include <filesystem>

// The two programs the installer places. They are fetched the same way and
// differ only in the fields below. The folder and the files are relative to
// the home directory, the remote paths to the download endpoint.
struct Component {
  const char* status_before_download;
  const char* folder;
  const char* temporary_file;
  const char* remote_program;
  // Raised when the download reports failure; null when the download's
  // result is not examined and a failed transfer surfaces as a mismatch.
  const char* download_failed_text;
  // Shown before the manifest is fetched; null when nothing is shown.
  const char* status_before_manifest;
  const char* remote_manifest;
  const char* mismatch_text;
  const char* final_file;
  // Raised when the download ran out of disk space, whether or not its
  // result is examined otherwise: a full disk is never a mismatch.
  const char* out_of_space_text;
  // What a cause line or a status calls it.
  const char* name;
};

extern const Component application_component;
extern const Component updater_component;

// Where vesmar-setup stages a component's program (staging_folder in
// layout.h). It is made executable there only once verified, just before
// it is renamed out.
std::filesystem::path staged_file(const std::filesystem::path& home, const Component& component);
