#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct Component;

// A bundle is a folder with both programs, their manifests and the maker's
// signatures of those under fixed names, and bundle.json, written last,
// which alone makes the folder a bundle.
struct BundleFiles {
  const char* program;
  const char* manifest;
  // Empty when the endpoint of the fetch served none.
  const char* signature;
};

inline constexpr char bundle_metadata_file[] = "bundle.json";

const BundleFiles& bundle_files(const Component& component);

// Every name in a bundle: its folder holds these and nothing else.
const std::array<const char*, 7>& bundle_file_names();

struct BundledProgram {
  std::string sha256;
  std::uintmax_t size = 0;
};

// What bundle.json records: where and when the programs were fetched and
// what was verified. Never the download key.
struct BundleMetadata {
  std::string download_host;
  std::string fetched_at;
  BundledProgram application;
  BundledProgram updater;
};

std::string bundle_metadata_json(const BundleMetadata& metadata);

// Nothing unless the text is a bundle.json of this schema naming the fixed
// files, with a digest and a size for each program.
std::optional<BundleMetadata> parse_bundle_metadata(const std::string& text);
