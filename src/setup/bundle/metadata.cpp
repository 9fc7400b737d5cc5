/*
 * Turns a bundle's metadata into the text of bundle.json and back, and holds the fixed file names
 * on which both directions rely. Writing puts those names beside each program's digest and size;
 * parsing accepts an entry only if it carries the same names, so the two sides must change
 * together. Malformed input gives an empty optional rather than an exception, and extra keys are
 * ignored.
 */
#include "setup/bundle/metadata.h"

#include <nlohmann/json.hpp>

#include "install/components.h"
#include "install/sha256_digest.h"

using Json = nlohmann::ordered_json;

namespace {

// Parsing demands exactly this number, so raising it makes folders written earlier stop counting
// as bundles, and BundlePlace then refuses to replace them.
constexpr int schema_version = 1;
constexpr BundleFiles application_files{"Vesmar.lin", "linux.json", "linux.json.sig"};
constexpr BundleFiles updater_files{"updater.lin", "updater.json", "updater.json.sig"};

Json program_json(const BundleFiles& files, const BundledProgram& program) {
  return {
      {"file", files.program},
      {"manifest", files.manifest},
      {"sha256", program.sha256},
      {"size", program.size},
  };
}

std::optional<std::string> text_member(const Json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) {
    return std::nullopt;
  }
  return member->get<std::string>();
}

// The names must be the fixed ones: a reader opens nothing else, so a
// bundle.json that names other files describes some other folder.
std::optional<BundledProgram> parse_program(const Json& entry, const BundleFiles& files) {
  // A missing or non-string member gives nullopt, which compares unequal to the fixed name and so
  // is refused too.
  if (!entry.is_object() || text_member(entry, "file") != files.program ||
      text_member(entry, "manifest") != files.manifest) {
    return std::nullopt;
  }
  const auto sha256 = entry.find("sha256");
  const auto size = entry.find("size");
  // Each test guards the next: get on a value of another type would throw. A size of -1 or 5.0 is
  // not unsigned and is refused.
  if (sha256 == entry.end() || !sha256->is_string() ||
      !is_sha256_digest(sha256->get<std::string>()) || size == entry.end() ||
      !size->is_number_unsigned()) {
    return std::nullopt;
  }
  return BundledProgram{sha256->get<std::string>(), size->get<std::uintmax_t>()};
}

}  // namespace

const BundleFiles& bundle_files(const Component& component) {
  // Compared by address, so a copy of application_component would get the updater's names.
  return &component == &application_component ? application_files : updater_files;
}

const std::array<const char*, 7>& bundle_file_names() {
  static constexpr std::array<const char*, 7> names{
      application_files.program, application_files.manifest, application_files.signature,
      updater_files.program,     updater_files.manifest,     updater_files.signature,
      bundle_metadata_file};
  return names;
}

std::string bundle_metadata_json(const BundleMetadata& metadata) {
  const Json document = {
      {"schema_version", schema_version},
      {"download_host", metadata.download_host},
      {"fetched_at", metadata.fetched_at},
      {"application", program_json(application_files, metadata.application)},
      {"updater", program_json(updater_files, metadata.updater)},
  };
  // dump throws if a string is not valid UTF-8.
  return document.dump(2) + "\n";
}

std::optional<BundleMetadata> parse_bundle_metadata(const std::string& text) {
  // With exceptions off, bad JSON yields a discarded value, which is not an object.
  const Json document = Json::parse(text, nullptr, false);
  if (!document.is_object()) {
    return std::nullopt;
  }
  const auto version = document.find("schema_version");
  // The type test comes first because 1.0 would compare equal to 1.
  if (version == document.end() || !version->is_number_integer() || *version != schema_version) {
    return std::nullopt;
  }
  const auto host = text_member(document, "download_host");
  const auto fetched_at = text_member(document, "fetched_at");
  const auto application = document.find("application");
  const auto updater = document.find("updater");
  if (!host || !fetched_at || application == document.end() || updater == document.end()) {
    return std::nullopt;
  }
  auto application_program = parse_program(*application, application_files);
  auto updater_program = parse_program(*updater, updater_files);
  if (!application_program || !updater_program) {
    return std::nullopt;
  }
  return BundleMetadata{*host, *fetched_at, *application_program, *updater_program};
}
