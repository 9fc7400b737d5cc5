// Runs the whole installation once without a window, as the installer's
// worker does, and prints whether it ended green (1) or red (0), the
// wall-clock seconds and the peak resident memory in KiB. HOME names a
// scratch folder; a stand-in systemctl comes first on PATH.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "counting_gui.h"
#include "install/installer.h"

namespace {

long peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

}  // namespace

int main() {
  use_front_end(counting_gui);
  const auto start = std::chrono::steady_clock::now();
  Installer::run();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%d %.4f %ld\n", finished_green ? 1 : 0, took.count(), peak_memory_kib());
  return 0;
}
