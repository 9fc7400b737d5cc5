#pragma once

#include <filesystem>
#include <string>

class Hasher {
 public:
  Hasher() = delete;

  // SHA-256 of the file's bytes as 64 lowercase hexadecimal digits.
  static std::string sha256_file(const std::filesystem::path& path);
};
