// Whatever the remote path, the request URL keeps its shape: the build's host
// as the whole authority, the path unchanged in the file parameter, and the
// key last.

#include <cstddef>
#include <cstdint>
#include <string>

#include "download_settings.h"
#include "transfer/request_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string remote(reinterpret_cast<const char*>(data), size);
  const std::string url = request_url(remote);
  const std::string head = std::string("https://") + download_host + "/download.php?file=";
  const std::string tail = std::string("&key=") + download_key;
  if (url.size() != head.size() + remote.size() + tail.size() ||
      url.compare(0, head.size(), head) != 0 ||
      url.compare(head.size(), remote.size(), remote) != 0 ||
      url.compare(url.size() - tail.size(), tail.size(), tail) != 0) {
    __builtin_trap();
  }
  return 0;
}
