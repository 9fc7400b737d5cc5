/*
 * Pulls the digest out of manifest text by successive searches, each starting from the previous
 * match, and words the reason when none was found.
 */
#include "transfer/manifest.h"

#include "transfer/downloader.h"

std::string extract_hash(const std::string& manifest) {
  const std::size_t key = manifest.find("\"hash256\"");
  if (key == std::string::npos) {
    return {};
  }
  const std::size_t colon = manifest.find(':', key);
  if (colon == std::string::npos) {
    return {};
  }
  const std::size_t open = manifest.find('"', colon);
  if (open == std::string::npos) {
    return {};
  }
  const std::size_t close = manifest.find('"', open + 1);
  // In "hash256": "ab" the quotes are at 11 and 14, so the length is 2; without a closing quote,
  // the rest is taken.
  const std::size_t length = close == std::string::npos ? std::string::npos : close - open - 1;
  return manifest.substr(open + 1, length);
}

std::string manifest_problem(long http_status) {
  if (http_status == 0) {
    return "no response";
  }
  if (http_status != http_ok) {
    return "HTTP " + std::to_string(http_status);
  }
  return "no hash256 value in it";
}
