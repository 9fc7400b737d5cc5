// Checks extract_hash against a plain reference of the scan it must perform:
// the first quoted key, then the first colon, then the first quote, then up to
// the next quote or the end of the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer/manifest.h"

namespace {

std::string reference_scan(const std::string& text) {
  const std::string key = "\"hash256\"";
  for (std::size_t start = 0; start + key.size() <= text.size(); ++start) {
    if (text.compare(start, key.size(), key) != 0) {
      continue;
    }
    std::size_t at = start;
    while (at < text.size() && text[at] != ':') {
      ++at;
    }
    while (at < text.size() && text[at] != '"') {
      ++at;
    }
    std::string value;
    for (std::size_t i = at + 1; i < text.size() && text[i] != '"'; ++i) {
      value += text[i];
    }
    return value;
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (extract_hash(text) != reference_scan(text)) {
    __builtin_trap();
  }
  return 0;
}
