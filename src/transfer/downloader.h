#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "transfer/transfer_result.h"

// The HTTP status of an answer that carries what was asked for.
constexpr long http_ok = 200;

// What a transfer that tries again says before the new try.
struct RetryNotice {
  // The retry's number within its transfer, from 1.
  int retry;
  // Why the try before failed, as a result's cause words it.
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

  // transfer_file, with true exactly when it completed.
  static bool download(const std::string& url, const std::filesystem::path& destination);
  // transfer_text's text: whatever arrived; empty when nothing did.
  static std::string download_text(const std::string& url);

  // Streams the body to destination, its progress reported through
  // gui_set_progress. A body larger than the build's program size limit, or
  // one that would leave the file system less than a reserve, is refused as
  // it arrives (incomplete, with its cause).
  static TransferResult transfer_file(const std::string& url,
                                      const std::filesystem::path& destination);

  // transfer_file, tried again after a transient failure (retry_schedule.h)
  // within the transfer's deadline, each new try asking only for the bytes
  // still missing; the whole file again when the server answers a range with
  // it. The observer hears of each retry before its wait. An HTTP 5xx body is
  // never stored. What the last try ended with is the result.
  static TransferResult transfer_file_resuming(const std::string& url,
                                               const std::filesystem::path& destination,
                                               const RetryObserver& observer);

  // The body as text, whatever arrived; empty when nothing did, or when more
  // arrived than a manifest may be.
  static TextTransfer transfer_text(const std::string& url);
  // transfer_text, the whole text tried again after a transient failure.
  static TextTransfer transfer_text_retrying(const std::string& url, const RetryObserver& observer);
};
