#include "transfer/retry_schedule.h"

namespace {

constexpr long first_server_error = 500;
constexpr long last_server_error = 599;

}  // namespace

bool transient(const TryEnd& end) {
  switch (end.code) {
    case CURLE_OK:
      return end.http_status >= first_server_error && end.http_status <= last_server_error;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    case CURLE_OPERATION_TIMEDOUT:
      // Before a connection this is the connect time-out: nobody there.
      return end.connected;
    default:
      return false;
  }
}

std::optional<std::chrono::milliseconds> RetrySchedule::next_wait(bool gained) {
  unproductive_ = gained ? 0 : unproductive_ + 1;
  if (unproductive_ > unproductive_retries || retries_ >= most_retries) {
    return std::nullopt;
  }
  ++retries_;
  return first_wait * (1 << unproductive_);
}
