#include "transfer/transfer_limits.h"

std::chrono::seconds transfer_deadline(curl_off_t size) {
  const curl_off_t bytes = size > 0 ? size : 0;
  return deadline_allowance + std::chrono::seconds(bytes / deadline_bytes_per_second);
}

void set_floor_rate(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, floor_bytes_per_second);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, floor_seconds);
}
