#include "endpoint_check/check.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/components.h"
#include "transfer/downloader.h"
#include "transfer/hasher.h"
#include "transfer/manifest.h"
#include "transfer/request_url.h"
#include "transfer/signature.h"
#include "transfer/signature_fetch.h"

namespace fs = std::filesystem;

namespace {

// A private temporary file, removed when the check is done with it.
class TemporaryFile {
 public:
  TemporaryFile() {
    // mkstemp writes the chosen name over the six X's, so it needs a writable buffer; afterwards
    // pattern holds the name of the file it created.
    std::string pattern = (fs::temp_directory_path() / "vesmar-endpoint-check.XXXXXX").string();
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) {
      throw std::runtime_error("cannot create a temporary file in " +
                               fs::temp_directory_path().string());
    }
    ::close(descriptor);
    path_ = pattern;
  }
  ~TemporaryFile() {
    // With an error code the removal does not throw, which in a destructor would end the program.
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string shown(const std::string& value) { return value.empty() ? "-" : value; }

const char* signature_shown(const ComponentCheck& row) {
  if (!row.signature_checked) {
    return "-";
  }
  return row.signature_problem.empty() ? "verified" : "NO";
}

void print_row(const ComponentCheck& row) {
  std::printf("%-12s %4ld %4ld %12llu  %-64s  %-64s  %-9s %s\n", row.name.c_str(),
              row.program_status, row.manifest_status, row.size, shown(row.manifest_value).c_str(),
              shown(row.digest).c_str(), signature_shown(row), row.matches() ? "yes" : "NO");
}

// The maker's signature of the manifest, checked as an installation checks it.
void check_signature(const Component& component, const std::string& manifest, ComponentCheck& row) {
  const SigningKeys& keys = built_in_signing_keys();
  if (keys.empty()) {
    return;
  }
  row.signature_checked = true;
  row.signature_problem =
      signature_problem(manifest, fetch_signature(component.remote_manifest), keys);
  if (!row.signature_problem.empty()) {
    const std::string url = request_url(signature_path(component.remote_manifest));
    row.problems.push_back(masked_url(url) + ": signature " + row.signature_problem);
  }
}

// Why the transfer of url went wrong, into problems; nothing when it went
// right.
void note_problem(const std::string& url, const TransferResult& result,
                  std::vector<std::string>& problems) {
  if (!result.cause.empty()) {
    problems.push_back(masked_url(url) + ": " + result.cause);
  }
}

}  // namespace

ComponentCheck check_component(const std::string& name, const Component& component) {
  ComponentCheck row;
  row.name = name;
  TemporaryFile program;
  const std::string program_url = request_url(component.remote_program);
  const TransferResult arrival = Downloader::transfer_file(program_url, program.path());
  row.program_arrived = arrival.complete;
  row.program_status = arrival.http_status;
  note_problem(program_url, arrival, row.problems);
  if (isatty(STDERR_FILENO)) {
    std::fputs("\r    \r", stderr);
  }
  row.size = fs::file_size(program.path());
  const std::string manifest_url = request_url(component.remote_manifest);
  const TextTransfer manifest = Downloader::transfer_text(manifest_url);
  row.manifest_status = manifest.result.http_status;
  row.manifest_value = extract_hash(manifest.text);
  note_problem(manifest_url, manifest.result, row.problems);
  check_signature(component, manifest.text, row);
  if (row.program_arrived) {
    row.digest = Hasher::sha256_file(program.path());
  }
  return row;
}

std::string masked_url(const std::string& url) {
  const std::string marker = "&key=";
  const std::size_t key = url.find(marker);
  // Everything after the marker goes, later parameters too: "?a=1&key=abc&b=2" becomes
  // "?a=1&key=<hidden>".
  return key == std::string::npos ? url : url.substr(0, key + marker.size()) + "<hidden>";
}

void print_report(const ComponentCheck& application, const ComponentCheck& updater) {
  std::printf("Endpoint: %s\n\n", masked_url(request_url("REMOTE_PATH")).c_str());
  std::printf("%-12s %4s %4s %12s  %-64s  %-64s  %-9s %s\n", "component", "file", "json", "size",
              "manifest hash256", "sha-256 of what arrived", "signature", "match");
  print_row(application);
  print_row(updater);
}

void print_problems(const ComponentCheck& row) {
  for (const std::string& problem : row.problems) {
    std::fprintf(stderr, "vesmar-endpoint-check: %s\n", problem.c_str());
  }
}
