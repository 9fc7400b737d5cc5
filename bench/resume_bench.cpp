// Fetches the application's program once as install and fetch do, tried
// again and resumed after each cut, from the endpoint on the port given, to
// the path given; prints the wall-clock seconds and the number of retries.

#include <chrono>
#include <cstdio>
#include <string>

#include "counting_gui.h"
#include "install/components.h"
#include "transfer/downloader.h"
#include "transfer/request_url.h"

namespace {

std::string on_port(const std::string& url, const std::string& port) {
  const std::size_t path = url.find('/', std::string("https://").size());
  return url.substr(0, path) + ":" + port + url.substr(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: resume_bench PORT DESTINATION\n");
    return 2;
  }
  use_front_end(counting_gui);
  const auto start = std::chrono::steady_clock::now();
  const TransferResult fetched = Downloader::transfer_file_resuming(
      on_port(request_url(application_component.remote_program), argv[1]), argv[2], nullptr);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!fetched.complete) {
    std::fprintf(stderr, "resume_bench: the fetch failed\n");
    return 1;
  }
  std::printf("%.4f %d\n", took.count(), fetched.retries);
  return 0;
}
