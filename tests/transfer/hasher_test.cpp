/*
 * Tests Hasher::sha256_file against fixed digests and the system's sha256sum, and checks that a
 * file that cannot be opened or read raises an exception. The fixture writes each input to the
 * same file in its scratch folder, so a second call replaces the first input.
 */
#include "transfer/hasher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "endpoint.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

class Sha256File : public testing::Test {
 protected:
  fs::path file_with(const std::string& bytes) {
    const fs::path path = folder_ / "data";
    write_file(path, bytes);
    return path;
  }

  ScratchFolder folder_;
};

TEST_F(Sha256File, KnownAnswers) {
  EXPECT_EQ(Hasher::sha256_file(file_with("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hasher::sha256_file(file_with("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Sha256File, MatchesTheSystemDigestAcrossBlockAndReadAheadBoundaries) {
  // The fixed seed gives the same bytes on each run, so a failing size can be reproduced.
  std::mt19937 random(42);
  // Sizes on and one byte either side of 4096 and 65536, then 3 MiB plus 7 bytes, so that a tail
  // lost or hashed twice changes the digest.
  for (std::size_t size : {4095, 4096, 4097, 8192, 65535, 65536, 65537, 3 * 1024 * 1024 + 7}) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
      byte = static_cast<char>(random());
    }
    EXPECT_EQ(Hasher::sha256_file(file_with(bytes)), reference_sha256(bytes)) << size << " bytes";
  }
}

TEST_F(Sha256File, MissingFileRaisesTheOpenText) {
  try {
    Hasher::sha256_file(folder_ / "absent");
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Hash için dosya açılamadı");
  }
}

TEST_F(Sha256File, AFileWhoseReadFailsRaisesTheReadTextWithItsCauseNotADigest) {
  struct Case {
    const char* name;
    std::filesystem::path path;
    const char* text;
  };
  // Both open as files, and read() fails on each.
  const Case cases[] = {
      {"a folder", folder_.path(), "Hash için dosya okunamadı: Is a directory"},
      {"memory not mapped at offset 0", "/proc/self/mem",
       "Hash için dosya okunamadı: Input/output error"},
  };
  for (const Case& c : cases) {
    try {
      const std::string digest = Hasher::sha256_file(c.path);
      ADD_FAILURE() << c.name << ": a digest, " << digest;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.text) << c.name;
    }
  }
}
