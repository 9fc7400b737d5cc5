#include "transfer/transfer_limits.h"

#include <algorithm>

#include "transfer/program_bounds.h"

std::chrono::seconds transfer_deadline(curl_off_t size) {
  const curl_off_t bytes = std::clamp<curl_off_t>(size, 0, program_size_limit());
  return deadline_allowance + std::chrono::seconds(bytes / deadline_bytes_per_second);
}

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline,
                                    std::chrono::steady_clock::time_point now) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
  return std::max(left, std::chrono::milliseconds(1));
}

void set_floor_rate(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, floor_bytes_per_second);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, floor_seconds);
}
