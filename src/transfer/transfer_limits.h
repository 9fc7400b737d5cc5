#pragma once

#include <curl/curl.h>

#include <chrono>

// How slow a transfer may be, for the window and the command line alike.
// Below the floor for its whole time the transfer ends (a server that
// trickles would otherwise hold the installation, and its lock, for ever);
// past its deadline it ends too, however it got there: a server that sends
// just above the floor cannot hold it for ever either.
inline constexpr long floor_bytes_per_second = 4096;
inline constexpr long floor_seconds = 15;

// The most a transfer of size bytes may take, all its tries together: a
// fixed allowance for connecting and the waits between tries, and the
// size at deadline_bytes_per_second. A size beyond the program size limit
// counts as the limit: whatever a server announces, no deadline is later
// than the largest program's.
inline constexpr std::chrono::seconds deadline_allowance{120};
inline constexpr curl_off_t deadline_bytes_per_second = 8192;

std::chrono::seconds transfer_deadline(curl_off_t size);

// The time-out of a try that must end by deadline: what is left of it, and
// never 0, which libcurl reads as no time-out at all.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline,
                                    std::chrono::steady_clock::time_point now);

void set_floor_rate(CURL* curl);
