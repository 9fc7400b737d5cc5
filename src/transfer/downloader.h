#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

// The HTTP status of an answer that carries what was asked for.
constexpr long http_ok = 200;

// What a transfer that tries again says before the new try.
struct RetryNotice {
  // The retry's number within its transfer, from 1.
  int retry;
  // Why the try before failed, as last_transfer_problem() words it.
  std::string cause;
  std::chrono::milliseconds wait;
  // The first byte the new try asks for; 0 for the whole again.
  long long from_byte;
};
using RetryObserver = std::function<void(const RetryNotice&)>;

// HTTPS transfers with libcurl's defaults: redirects are not followed, an
// HTTP error status is delivered like any other body, TLS verification stays
// on with the system's trust store. Each call owns its own handle. Every
// transfer ends below the floor rate or past its deadline (transfer_limits.h).
class Downloader {
 public:
  Downloader() = delete;

  // Streams the body to destination; true exactly when the transfer finished
  // without a transfer error and the file was closed intact. A body larger
  // than the build's program size limit, or one that would leave the file
  // system less than a reserve, is refused as it arrives (false, the cause
  // noted as for any transfer problem). The response's
  // HTTP status goes to http_status when given (0 when none arrived; left
  // untouched when no transfer was attempted).
  static bool download(const std::string& url, const std::filesystem::path& destination,
                       long* http_status = nullptr);

  // download, tried again after a transient failure (retry_schedule.h) within
  // the transfer's deadline, each new try asking only for the bytes still
  // missing; the whole file again when the server answers a range with it.
  // The observer hears of each retry before its wait. An HTTP 5xx body is
  // never stored, and a resumed answer counts as an HTTP 200.
  static bool download_resuming(const std::string& url, const std::filesystem::path& destination,
                                const RetryObserver& observer, long* http_status = nullptr);

  // The body as text, whatever arrived; empty when nothing did.
  static std::string download_text(const std::string& url, long* http_status = nullptr);
  // download_text, the whole text tried again after a transient failure.
  static std::string download_text_retrying(const std::string& url, const RetryObserver& observer,
                                            long* http_status = nullptr);

  // stream is the program's transfer as download sets it up.
  static std::size_t write_data(char* data, std::size_t size, std::size_t count, void* stream);
  static int progress_cb(void* user, curl_off_t download_total, curl_off_t downloaded,
                         curl_off_t upload_total, curl_off_t uploaded);
};
