#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "setup/bundle_metadata.h"

// A folder as fetch leaves it: every fixed name, with a valid bundle.json
// whose sizes are those of the programs written.
inline void write_sample_bundle(const std::filesystem::path& folder, const std::string& program) {
  std::filesystem::create_directories(folder);
  for (const char* name : bundle_file_names()) {
    std::ofstream(folder / name, std::ios::binary) << program;
  }
  const BundleMetadata metadata{"downloads.example.com",
                                "2026-12-23T23:40:00Z",
                                {std::string(64, 'a'), program.size()},
                                {std::string(64, 'b'), program.size()}};
  std::ofstream(folder / bundle_metadata_file) << bundle_metadata_json(metadata);
}
