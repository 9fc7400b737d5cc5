#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "setup/bundle/metadata.h"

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

// The small files of a bundle's tests, written and read whole.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}
