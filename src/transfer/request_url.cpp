/*
 * Builds the request URL by plain concatenation, without escaping, from the build's settings.
 */
#include "transfer/request_url.h"

#include "download_settings.h"

std::string request_url(const std::string& remote_path) {
  return std::string("https://") + download_host + "/download.php?file=" + remote_path +
         "&key=" + download_key;
}

const char* configured_download_host() { return download_host; }
