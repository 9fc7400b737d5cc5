#pragma once

#include <filesystem>
#include <string>

#include "install/program_source.h"
#include "setup/bundle/metadata.h"

// Digests that whoever verified the bundle before it travelled insists on;
// empty where none was given.
struct BundlePins {
  std::string application;
  std::string updater;
};

// The programs and manifests of a bundle folder, with no network at all. A
// manifest counts only when its value is the one bundle.json recorded and, where
// a pin is given, the pinned one: otherwise the source gives no manifest, so the
// stage refuses the program with its mismatch text. A program and its manifest
// replaced together by another consistent pair are refused that way, and so
// is a program of another size than bundle.json records, of which nothing is
// copied: a copy goes no further than that size.
ProgramSource bundle_source(const std::filesystem::path& folder, const BundleMetadata& metadata,
                            const BundlePins& pins);
