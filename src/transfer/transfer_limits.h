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
// size at deadline_bytes_per_second.
inline constexpr std::chrono::seconds deadline_allowance{120};
inline constexpr curl_off_t deadline_bytes_per_second = 8192;

std::chrono::seconds transfer_deadline(curl_off_t size);

void set_floor_rate(CURL* curl);
