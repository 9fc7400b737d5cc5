#include "transfer/transfer_problem.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "transfer/downloader.h"
#include "transfer/transfer_problem_note.h"

namespace {

thread_local std::string transfer_problem;
thread_local bool download_ran_out_of_space = false;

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

void note_transfer_problem(const std::string& url, CURLcode result, const char* details,
                           long http_status) {
  if (result != CURLE_OK) {
    transfer_problem = shown_details(url, result, details);
  } else if (http_status != http_ok) {
    transfer_problem = "HTTP " + std::to_string(http_status);
  }
}

std::string last_transfer_problem() { return transfer_problem; }

void forget_transfer_problems() { transfer_problem.clear(); }

void note_download_space(bool ran_out) { download_ran_out_of_space = ran_out; }

bool last_download_ran_out_of_space() { return download_ran_out_of_space; }

void note_program_refusal(const std::string& cause, bool out_of_space) {
  transfer_problem = cause;
  download_ran_out_of_space = out_of_space;
}

void note_refusal(const std::string& text) { transfer_problem = text; }
