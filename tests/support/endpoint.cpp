/*
 * Controls a test download endpoint through a folder on disk. Tests place programs, manifests and
 * behaviours below the root that the environment names, and read back the requests from a log
 * there. The constructor clears that root, so an endpoint must be created before anything is put,
 * and two at once would wipe each other's files. Digests come from the sha256sum program, which
 * gives tests a reference computed apart from the project's code.
 */
#include "endpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "scratch_folder.h"
#include "transfer/request_url.h"

namespace fs = std::filesystem;

namespace {

fs::path endpoint_root() {
  const char* root = std::getenv("VESMAR_TEST_ENDPOINT_ROOT");
  if (root == nullptr) {
    throw std::runtime_error(
        "VESMAR_TEST_ENDPOINT_ROOT is not set: run this test through tests/sandbox/run");
  }
  return root;
}

std::string replace_authority(const std::string& url, const std::string& authority) {
  const std::string scheme = "https://";
  const std::size_t end = url.find('/', scheme.size());
  return scheme + authority + url.substr(end);
}

std::string host_name() {
  std::string host = TEST_DOWNLOAD_HOST;
  // Without a colon, find gives npos and the whole host is kept.
  return host.substr(0, host.find(':'));
}

}  // namespace

const std::string TestEndpoint::application_bytes = "#!/bin/sh\necho vesmar application\n";
const std::string TestEndpoint::updater_bytes = "#!/bin/sh\necho vesmar updater\n";

// Removing what is not there is no error, so a first run passes too. behaviour.json has to go
// because behaviours_ starts out empty and the two must agree.
TestEndpoint::TestEndpoint() : root_(endpoint_root()) {
  fs::remove_all(root_ / "files");
  fs::remove(root_ / "behaviour.json");
  fs::remove(root_ / "requests.log");
  fs::create_directories(root_ / "files");
}

void TestEndpoint::put(const std::string& remote_path, const std::string& bytes) {
  const fs::path target = root_ / "files" / remote_path;
  fs::create_directories(target.parent_path());
  write_file(target, bytes);
}

// The hash goes in as given, unchecked, so a test can publish one that does not fit its program.
void TestEndpoint::put_manifest(const std::string& remote_path, const std::string& hash_value) {
  put(remote_path, "{\n  \"version\": \"1.0.0\",\n  \"hash256\": \"" + hash_value + "\"\n}\n");
}

void TestEndpoint::publish(const std::string& program_path, const std::string& manifest_path,
                           const std::string& bytes) {
  put(program_path, bytes);
  put_manifest(manifest_path, reference_sha256(bytes));
}

void TestEndpoint::publish_both() {
  publish(app_program, app_manifest, application_bytes);
  publish(updater_program, updater_manifest, updater_bytes);
}

// The behaviour must be JSON text already, as it is written without quotes. The file is rebuilt
// from the whole map, so other paths keep theirs and a second call for one path replaces the
// first.
void TestEndpoint::behave(const std::string& remote_path, const std::string& behaviour) {
  behaviours_[remote_path] = behaviour;
  std::ostringstream json;
  json << "{";
  const char* separator = "";
  for (const auto& [path, value] : behaviours_) {
    json << separator << "\"" << path << "\": " << value;
    separator = ", ";
  }
  json << "}\n";
  write_file(root_ / "behaviour.json", json.str());
}

// Plain text search that relies on the log's exact spacing after "file": and skips lines without
// that field. The name ends at the next quote.
std::vector<std::string> TestEndpoint::requested_files() const {
  std::vector<std::string> files;
  std::ifstream log(root_ / "requests.log");
  const std::string field = "\"file\": \"";
  for (std::string line; std::getline(log, line);) {
    const std::size_t start = line.find(field);
    if (start != std::string::npos) {
      const std::size_t value = start + field.size();
      files.push_back(line.substr(value, line.find('"', value) - value));
    }
  }
  return files;
}

// Unlike requested_files, this parses the whole line, so a line that is not JSON or lacks a field
// throws. A null range becomes an empty string, and an absent log gives no requests.
std::vector<TestEndpoint::Request> TestEndpoint::requests() const {
  std::vector<Request> requests;
  std::ifstream log(root_ / "requests.log");
  for (std::string line; std::getline(log, line);) {
    const auto entry = nlohmann::json::parse(line);
    const auto& range = entry.at("range");
    requests.push_back({entry.at("file"), range.is_null() ? "" : range.get<std::string>(),
                        entry.at("status"), entry.at("sent")});
  }
  return requests;
}

// Polls every 50 ms for at most 10 s. On timeout it returns what is logged so far without an
// error, so the caller has to check the size.
std::vector<TestEndpoint::Request> TestEndpoint::requests_once_logged(std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<Request> logged = requests();
  while (logged.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    logged = requests();
  }
  return logged;
}

std::string TestEndpoint::url_on_port(const std::string& remote_path, int port) {
  return replace_authority(request_url(remote_path), host_name() + ":" + std::to_string(port));
}

std::string TestEndpoint::url_on_host(const std::string& remote_path, const std::string& host) {
  return replace_authority(request_url(remote_path), host);
}

std::string reference_sha256(const std::string& bytes) {
  const ScratchFolder folder;
  const fs::path file = folder / "bytes";
  write_file(file, bytes);
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // One byte more than the 64 digits read, all zero at first, so the text is terminated when it is
  // returned as a string.
  char digest[65] = {};
  // A pipe that failed to open counts as 0 bytes and ends in the same error as a short answer.
  const std::size_t got = pipe != nullptr ? std::fread(digest, 1, 64, pipe) : 0;
  if (pipe != nullptr) {
    ::pclose(pipe);
  }
  if (got != 64) {
    throw std::runtime_error("sha256sum gave no digest");
  }
  return digest;
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as empty, with no error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushing before the check brings out errors of buffered writes, which the destructor would
  // swallow. A failed open is caught here as well.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}
