#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>

// How one try of a transfer ended, as far as deciding on another goes.
struct TryEnd {
  CURLcode code;
  // 0 when no answer arrived.
  long http_status;
  // Whether a connection to the server was made at all.
  bool connected;
};

// Whether trying again may go better: a connection reset or dropped, a
// transfer that ended short, the floor rate's time-out once connected, an
// HTTP 5xx. A refused connection, a host that does not resolve, a refused
// certificate, any other HTTP status and a full disk are answers, not
// accidents, and another try would only delay their line.
bool transient(const TryEnd& end);

// The waits between the tries of one transfer. They grow while tries bring
// nothing new and start small again after one that did, so a link that
// drops every few minutes costs half a second a drop, and a server that is
// down costs 1 + 2 + 4 s before its line.
class RetrySchedule {
 public:
  static constexpr std::chrono::milliseconds first_wait{500};
  // Tries in a row that bring no new bytes before the transfer gives up.
  static constexpr int unproductive_retries = 3;
  // However much each try brings: a bound on the requests of one transfer.
  static constexpr int most_retries = 20;

  // The wait before the next try after one that failed for a transient
  // cause, having brought new bytes (gained) or not; nothing when no try is
  // left.
  std::optional<std::chrono::milliseconds> next_wait(bool gained);
  int retries() const { return retries_; }

 private:
  int unproductive_ = 0;
  int retries_ = 0;
};
