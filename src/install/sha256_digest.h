#pragma once

#include <string>

// Whether a text is a SHA-256 digest as the installation writes and compares
// them: 64 lowercase hexadecimal digits, nothing else.
inline bool is_sha256_digest(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}
