#include "transfer/downloader.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "transfer/transfer_problem_note.h"
#include "ui/gui.h"

namespace {

// A transfer slower than this many bytes per second for stall_seconds ends
// with an error, so a server that stops sending cannot keep the window
// waiting for ever with Start greyed out.
constexpr long stall_bytes_per_second = 1;
constexpr long stall_seconds = 60;

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using OutputFile = std::unique_ptr<FILE, FileClose>;

void set_stall_limit(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, stall_bytes_per_second);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);
}

// Records the answer's status, and why the transfer went wrong if it did.
void report_status(const std::string& url, CURL* curl, CURLcode result, const char* details,
                   long* http_status) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (http_status != nullptr) {
    *http_status = status;
  }
  note_transfer_problem(url, result, details, status);
}

// A manifest is a few hundred bytes; a body larger than this is not one (a
// misconfigured server, a captive portal) and must not grow memory without end.
constexpr std::size_t text_limit = std::size_t{1024} * 1024;

struct Text {
  std::string body;
  bool over_limit = false;
};

std::size_t append_text(char* data, std::size_t size, std::size_t count, void* destination) {
  Text& text = *static_cast<Text*>(destination);
  const std::size_t length = size * count;
  if (length > text_limit - text.body.size()) {
    // Taking less than offered ends the transfer with a write error.
    text.over_limit = true;
    return 0;
  }
  text.body.append(data, length);
  return length;
}

}  // namespace

bool Downloader::download(const std::string& url, const std::filesystem::path& destination,
                          long* http_status) {
  CurlHandle curl(curl_easy_init());
  if (!curl) {
    return false;
  }
  OutputFile file(std::fopen(destination.c_str(), "wb"));
  if (!file) {
    return false;
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_data);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file.get());
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, progress_cb);
  set_stall_limit(curl.get());
  char details[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, details);

  const CURLcode result = curl_easy_perform(curl.get());
  report_status(url, curl.get(), result, details, http_status);
  curl.reset();
  // Closing flushes the last buffered bytes; a full disk shows up here.
  const bool closed = std::fclose(file.release()) == 0;
  return result == CURLE_OK && closed;
}

std::string Downloader::download_text(const std::string& url, long* http_status) {
  Text text;
  CurlHandle curl(curl_easy_init());
  if (!curl) {
    return {};
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_text);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &text);
  set_stall_limit(curl.get());
  char details[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, details);
  // Failure is not reported here: whatever arrived is checked as a manifest.
  const CURLcode result = curl_easy_perform(curl.get());
  report_status(url, curl.get(), result, details, http_status);
  // A text cut off at the limit is no manifest at all.
  return text.over_limit ? std::string() : std::move(text.body);
}

std::size_t Downloader::write_data(char* data, std::size_t size, std::size_t count, void* stream) {
  return std::fwrite(data, size, count, static_cast<FILE*>(stream));
}

int Downloader::progress_cb(void*, curl_off_t download_total, curl_off_t downloaded, curl_off_t,
                            curl_off_t) {
  if (download_total > 0) {
    gui_set_progress(static_cast<double>(downloaded) / static_cast<double>(download_total),
                     downloaded, download_total);
  }
  return 0;
}
