// Whatever the remote path, libcurl's own URL parser reads the request URL as
// https on the build's host (and port), path /download.php, and a query of
// exactly two parameters, file then key: file the remote path as given, key
// the build's key unchanged.
//
// The remote path goes into the query unescaped by design, and the remote
// paths the installer requests are made of letters, digits, '/', '.', '-' and
// '_'. Any other byte of the input is mapped onto those characters: '&', '#'
// or '%' in a remote path would change the query by construction, which is no
// fault of the code under test.

#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "download_settings.h"
#include "transfer/request_url.h"

namespace {

constexpr char path_characters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/.-_";

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

std::string remote_path_from(const std::uint8_t* data, std::size_t size) {
  const std::string allowed(path_characters);
  std::string remote(reinterpret_cast<const char*>(data), size);
  for (char& c : remote) {
    if (allowed.find(c) == std::string::npos) {
      c = allowed[static_cast<unsigned char>(c) % allowed.size()];
    }
  }
  return remote;
}

// The part as libcurl reads it, or nullptr when the URL has none.
std::unique_ptr<char, CurlFree> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK) {
    return nullptr;
  }
  return std::unique_ptr<char, CurlFree>(text);
}

bool part_is(CURLU* url, CURLUPart which, const std::string& expected) {
  const auto text = part(url, which);
  return text && expected == text.get();
}

// Each parameter of the query in order, split at its first '='; one without
// '=' has no value.
using Parameters = std::vector<std::pair<std::string, std::optional<std::string>>>;

Parameters parameters_of(const std::string& query) {
  Parameters parameters;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string parameter = query.substr(start, end - start);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string::npos) {
      parameters.emplace_back(parameter, std::nullopt);
    } else {
      parameters.emplace_back(parameter.substr(0, equals), parameter.substr(equals + 1));
    }
    start = end + 1;
  }
  return parameters;
}

bool has_the_request_shape(const std::string& url_text, const std::string& remote) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  const std::string host(download_host);
  const std::size_t colon = host.find(':');
  const bool port_right = colon == std::string::npos
                              ? !part(url.get(), CURLUPART_PORT)
                              : part_is(url.get(), CURLUPART_PORT, host.substr(colon + 1));
  const auto query = part(url.get(), CURLUPART_QUERY);
  const Parameters expected{{"file", remote}, {"key", download_key}};
  return part_is(url.get(), CURLUPART_SCHEME, "https") &&
         part_is(url.get(), CURLUPART_HOST, host.substr(0, colon)) && port_right &&
         !part(url.get(), CURLUPART_USER) && !part(url.get(), CURLUPART_FRAGMENT) &&
         part_is(url.get(), CURLUPART_PATH, "/download.php") && query &&
         parameters_of(query.get()) == expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string remote = remote_path_from(data, size);
  if (!has_the_request_shape(request_url(remote), remote)) {
    __builtin_trap();
  }
  return 0;
}
