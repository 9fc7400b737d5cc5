#include "transfer/transfer_cause.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "transfer/downloader.h"

namespace {

// Whether text holds a value of the URL's query: the remote path or the key.
bool quotes_the_query(const std::string& text, const std::string& url) {
  const std::size_t query = url.find('?');
  if (query == std::string::npos) {
    return false;
  }
  std::size_t start = query + 1;
  while (start <= url.size()) {
    const std::size_t end = std::min(url.find('&', start), url.size());
    const std::size_t equals = url.find('=', start);
    const std::size_t value = equals < end ? equals + 1 : start;
    if (end > value && text.find(url.substr(value, end - value)) != std::string::npos) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// One line, whatever libcurl put in its buffer.
std::string one_line(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](unsigned char c) { return std::iscntrl(c) != 0; }, ' ');
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// libcurl's detailed texts name the host at most. Should one ever quote the
// request, even in part (from the '?' where its query begins, or from the
// key's name on), the key must not travel on to a terminal or a log: such a
// text gives way to the fixed one of its code.
std::string shown_details(const std::string& url, CURLcode result, const char* details) {
  std::string text = one_line(details);
  if (text.empty() || text.find('?') != std::string::npos ||
      text.find("key=") != std::string::npos || quotes_the_query(text, url)) {
    return curl_easy_strerror(result);
  }
  return text;
}

}  // namespace

std::string transfer_cause(const std::string& url, CURLcode result, const char* details,
                           long http_status) {
  if (result != CURLE_OK) {
    return shown_details(url, result, details);
  }
  if (http_status != http_ok) {
    return "HTTP " + std::to_string(http_status);
  }
  return {};
}
