#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The test endpoint that the sandbox runs: what it serves, how each remote
// path behaves, and which remote paths were requested.
class TestEndpoint {
 public:
  // Starts from an empty endpoint: no files, no behaviours, no requests.
  TestEndpoint();

  void put(const std::string& remote_path, const std::string& bytes);
  // A manifest as the maker publishes it, holding the given value.
  void put_manifest(const std::string& remote_path, const std::string& hash_value);
  // Program and manifest with the correct digest.
  void publish(const std::string& program_path, const std::string& manifest_path,
               const std::string& bytes);
  void publish_both();
  // behaviour is a JSON object, e.g. {"mode": "not_found"}.
  void behave(const std::string& remote_path, const std::string& behaviour);

  std::vector<std::string> requested_files() const;
  // Each request as the endpoint logged it: its Range header ("" when none),
  // the status answered and the bytes of body sent.
  struct Request {
    std::string file;
    std::string range;
    long status;
    long long sent;
  };
  std::vector<Request> requests() const;
  // The requests once at least count are logged, or after ten seconds. The
  // endpoint logs a request when it has answered it: after a client that
  // hung up early has already returned.
  std::vector<Request> requests_once_logged(std::size_t count) const;

  // The request URL of this build for a remote path, on another port or host name.
  static std::string url_on_port(const std::string& remote_path, int port);
  static std::string url_on_host(const std::string& remote_path, const std::string& host);

  static const std::string application_bytes;
  static const std::string updater_bytes;

 private:
  std::filesystem::path root_;
  std::map<std::string, std::string> behaviours_;
};

inline constexpr char app_program[] = "update/Linux/Vesmar/Vesmar.lin";
inline constexpr char app_manifest[] = "update/Linux/Vesmar/linux.json";
inline constexpr char updater_program[] = "update/Linux/Updater/updater.lin";
inline constexpr char updater_manifest[] = "update/Linux/Updater/updater.json";

// SHA-256 of bytes as the system's sha256sum prints it, for known answers
// that do not depend on the code under test.
std::string reference_sha256(const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
