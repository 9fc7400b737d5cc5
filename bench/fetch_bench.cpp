// Fetches the updater component once as the installer does (download to the
// temporary name, manifest, digest, rename) and prints the wall-clock seconds
// and the number of progress reports. HOME must point at a throwaway folder.

#include <chrono>
#include <cstdio>
#include <exception>

#include "counting_gui.h"
#include "install/installer.h"

int main() {
  use_front_end(counting_gui);
  try {
    const auto start = std::chrono::steady_clock::now();
    Installer::install_updater();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.4f %ld\n", took.count(), progress_reports.load());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fetch_bench: %s\n", error.what());
    return 1;
  }
}
