#include "setup/bundle/source.h"

#include <utility>

#include "install/components.h"
#include "setup/bundle/reader.h"
#include "transfer/manifest.h"

namespace fs = std::filesystem;

namespace {

const BundledProgram& recorded(const BundleMetadata& metadata, const Component& component) {
  return &component == &application_component ? metadata.application : metadata.updater;
}

const std::string& pinned(const BundlePins& pins, const Component& component) {
  return &component == &application_component ? pins.application : pins.updater;
}

// The pin is the last word: it came from whoever verified the bundle before
// it travelled, the rest travelled with the bundle.
bool accepted(const std::string& value, const BundleMetadata& metadata, const Component& component,
              const BundlePins& pins) {
  const std::string& pin = pinned(pins, component);
  return !value.empty() && value == recorded(metadata, component).sha256 &&
         (pin.empty() || value == pin);
}

}  // namespace

ProgramSource bundle_source(const fs::path& folder, const BundleMetadata& metadata,
                            const BundlePins& pins) {
  return {
      // One of another size counts as put, its destination left empty: the
      // stage then refuses it with its mismatch text, as any program unlike
      // its record. One beyond the bounds is not put, as a download refused
      // for them is not.
      [folder, metadata](const Component& component, const fs::path& destination) {
        CopyOutcome copy = copy_bundled_program(folder, component,
                                                recorded(metadata, component).size, destination);
        TransferResult put;
        put.complete = copy.end == BundledCopy::copied || copy.end == BundledCopy::other_size;
        put.cause = std::move(copy.cause);
        put.out_of_space = copy.out_of_space;
        return put;
      },
      // Read once, so the text the stage checks is the text that was accepted.
      [folder, metadata, pins](const Component& component) {
        std::string text = bundled_manifest(folder, component);
        if (!accepted(extract_hash(text), metadata, component, pins)) {
          text.clear();
        }
        return TextTransfer{std::move(text), {}};
      },
      [folder](const Component& component) { return bundled_signature(folder, component); },
  };
}
