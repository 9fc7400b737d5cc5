#include "setup/command_line/fetch_command.h"

#include <sys/stat.h>
#include <sysexits.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include "install/components.h"
#include "install/installer.h"
#include "install/program_source.h"
#include "install/stage_failure.h"
#include "report/gui.h"
#include "setup/bundle/draft.h"
#include "setup/bundle/metadata.h"
#include "setup/bundle/place.h"
#include "setup/command_line/command_line.h"
#include "setup/command_line/resuming_source.h"
#include "setup/status/differences.h"
#include "transfer/downloader.h"
#include "transfer/manifest.h"
#include "transfer/request_url.h"
#include "transfer/signature.h"

namespace fs = std::filesystem;

namespace {

// Not yet asked: a transfer that never began has no status at all.
constexpr long not_asked = -1;

// What the endpoint answered for one component, kept for deciding the exit
// status and for writing the manifest into the bundle byte for byte.
struct Answers {
  long program_status = not_asked;
  long manifest_status = not_asked;
  std::string manifest;
  // The signature as the stage verified it; nothing when it did not ask.
  std::optional<SignatureText> signature;
};

long asked_status(const TransferResult& result) {
  return result.asked ? result.http_status : not_asked;
}

// The installer's own transfers, resumed as install's are, with the answers
// noted.
ProgramSource endpoint_noting(Answers& answers) {
  const ProgramSource& endpoint = resuming_endpoint_source();
  return {
      [&answers, &endpoint](const Component& component, const fs::path& destination) {
        TransferResult program = endpoint.put_program(component, destination);
        answers.program_status = asked_status(program);
        return program;
      },
      [&answers, &endpoint](const Component& component) {
        TextTransfer manifest = endpoint.manifest_text(component);
        answers.manifest_status = asked_status(manifest.result);
        answers.manifest = manifest.text;
        return manifest;
      },
      [&answers, &endpoint](const Component& component) {
        answers.signature = endpoint.manifest_signature(component);
        return *answers.signature;
      },
  };
}

// A failure of the endpoint rather than of the programs, in one line.
std::optional<std::string> endpoint_failure(const Answers& answers, const char* name) {
  if (answers.program_status == 0 || answers.manifest_status == 0) {
    return std::string(endpoint_unreachable);
  }
  if (answers.manifest_status == not_asked) {
    return std::nullopt;
  }
  if (answers.manifest_status == http_ok && !extract_hash(answers.manifest).empty()) {
    return std::nullopt;
  }
  return std::string(name) + ": manifest cannot be fetched (" +
         manifest_problem(answers.manifest_status) + ")";
}

class FetchFailure : public StageFailure {
 public:
  FetchFailure(const std::string& text, int exit_status, std::string cause)
      : StageFailure(text, std::move(cause)), exit_status_(exit_status) {}
  int exit_status() const { return exit_status_; }

 private:
  int exit_status_;
};

std::string cause_of(const std::exception& failure) {
  const auto* stage = dynamic_cast<const StageFailure*>(&failure);
  return stage != nullptr ? stage->cause() : std::string();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  file.close();
  if (!file) {
    throw fs::filesystem_error("cannot write", path, std::make_error_code(std::errc::io_error));
  }
}

BundledProgram fetch_component(const Component& component, const char* name,
                               const fs::path& draft) {
  Answers answers;
  const BundleFiles& files = bundle_files(component);
  const fs::path program = draft / files.program;
  try {
    Installer::stage_component(component, program, endpoint_noting(answers));
  } catch (const std::exception& failure) {
    if (const auto endpoint = endpoint_failure(answers, name)) {
      throw FetchFailure(*endpoint, EX_UNAVAILABLE, cause_of(failure));
    }
    throw FetchFailure(failure.what(), 1, cause_of(failure));
  }
  write_file(draft / files.manifest, answers.manifest);
  // A build without keys verifies none, but keeps what the endpoint serves,
  // so that kiosks built with keys can verify the bundle.
  const SignatureText signature = answers.signature
                                      ? *answers.signature
                                      : resuming_endpoint_source().manifest_signature(component);
  write_file(draft / files.signature, signature.text);
  return {extract_hash(answers.manifest), fs::file_size(program)};
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[sizeof "2026-12-23T23:40:00Z"];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The absolute folder DIR names; nothing when its last component names no
// folder of its own ("/", ".", "..").
std::optional<fs::path> destination_of(const std::string& directory) {
  const std::size_t end = directory.find_last_not_of('/');
  if (end == std::string::npos) {
    return std::nullopt;
  }
  const std::string trimmed = directory.substr(0, end + 1);
  const std::size_t slash = trimmed.rfind('/');
  const std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (last == "." || last == "..") {
    return std::nullopt;
  }
  return fs::absolute(trimmed).lexically_normal();
}

int refuse(const std::string& text) {
  std::fprintf(stderr, "vesmar-setup: %s\n", text.c_str());
  return usage_error;
}

void fetch_into(BundlePlace& place) {
  BundleDraft draft(place);
  BundleMetadata metadata;
  metadata.download_host = configured_download_host();
  metadata.fetched_at = utc_now();
  metadata.application = fetch_component(application_component, "application", draft.folder());
  metadata.updater = fetch_component(updater_component, "updater", draft.folder());
  // Last: until it is there, the draft is no bundle to anyone.
  write_file(draft.folder() / bundle_metadata_file, bundle_metadata_json(metadata));
  draft.publish();
  gui_set_status("bundle written to " + place.folder().string() + ": application " +
                 metadata.application.sha256 + ", updater " + metadata.updater.sha256);
}

}  // namespace

int fetch_bundle(const std::string& directory) {
  // Others may read the bundle but never write it, whatever the umask: an
  // install from it without digests given runs whatever programs it holds.
  ::umask(::umask(0) | S_IWGRP | S_IWOTH);
  try {
    const auto destination = destination_of(directory);
    if (!destination) {
      return refuse("'" + directory + "' cannot be a bundle's folder");
    }
    BundlePlace place(*destination);
    fetch_into(place);
    return 0;
  } catch (const PlaceRefused& refusal) {
    return refuse(refusal.what());
  } catch (const FetchFailure& failure) {
    gui_finish_error(failure.what(), failure.cause());
    return failure.exit_status();
  } catch (const std::exception& failure) {
    gui_finish_error(failure.what());
    return 1;
  }
}
