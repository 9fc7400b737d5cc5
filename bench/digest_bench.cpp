// Prints the best of three wall-clock times, in seconds, of Hasher::sha256_file
// on the file given, and the digest.

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "transfer/hasher.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: digest_bench FILE\n");
    return 2;
  }
  try {
    double best = 1e9;
    std::string digest;
    for (int round = 0; round < 3; ++round) {
      const auto start = std::chrono::steady_clock::now();
      digest = Hasher::sha256_file(argv[1]);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
    }
    std::printf("%.4f %s\n", best, digest.c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "digest_bench: %s\n", error.what());
    return 1;
  }
}
