#include "transfer/downloader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "transfer/manifest.h"
#include "transfer/program_bounds.h"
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

// A program's body on its way to the disk, and why it stopped if it did.
struct ProgramFile {
  FILE* file;
  CURL* curl;
  curl_off_t written = 0;
  std::string refused;
};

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

// Why the body is refused before it is written, if it is: over the limit,
// or more than the disk can take and keep its reserve. The announced length
// counts from the first piece on, so such a body is refused before it fills
// anything.
std::string refusal(ProgramFile& target, curl_off_t length) {
  curl_off_t announced = -1;
  curl_easy_getinfo(target.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  const curl_off_t to_come = announced > target.written ? announced - target.written : length;
  if (target.written + std::max(length, to_come) > program_size_limit()) {
    return size_limit_text();
  }
  if (free_space(fileno(target.file)) - std::max(length, to_come) < disk_reserve) {
    return no_space_text();
  }
  return {};
}

struct Text {
  std::string body;
  bool over_limit = false;
};

std::size_t append_text(char* data, std::size_t size, std::size_t count, void* destination) {
  Text& text = *static_cast<Text*>(destination);
  const std::size_t length = size * count;
  if (length > manifest_size_limit - text.body.size()) {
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
  ProgramFile target{file.get(), curl.get(), 0, {}};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_data);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &target);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, progress_cb);
  set_stall_limit(curl.get());
  char details[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, details);

  const CURLcode result = curl_easy_perform(curl.get());
  report_status(url, curl.get(), result, target.refused.empty() ? details : target.refused.c_str(),
                http_status);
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
  ProgramFile& target = *static_cast<ProgramFile*>(stream);
  const auto length = static_cast<curl_off_t>(size * count);
  target.refused = refusal(target, length);
  if (!target.refused.empty()) {
    // Taking nothing ends the transfer with a write error.
    return 0;
  }
  const std::size_t stored = std::fwrite(data, size, count, target.file);
  if (stored != count && errno == ENOSPC) {
    target.refused = no_space_text();
  }
  target.written += static_cast<curl_off_t>(stored * size);
  return stored;
}

int Downloader::progress_cb(void*, curl_off_t download_total, curl_off_t downloaded, curl_off_t,
                            curl_off_t) {
  if (download_total > 0) {
    gui_set_progress(static_cast<double>(downloaded) / static_cast<double>(download_total),
                     downloaded, download_total);
  }
  return 0;
}
