#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

// What a 206's Content-Range says, "bytes FIRST-LAST/WHOLE".
struct ContentRange {
  curl_off_t first = -1;
  curl_off_t last = -1;
  // The whole file's size. One beyond what curl_off_t holds is held as its
  // largest value, which no bound lets through.
  curl_off_t whole = -1;
};

// The range a Content-Range value states; nothing when it states none, or
// no whole size ("*").
std::optional<ContentRange> parse_content_range(const std::string& value);

// Why a range of a file of the given whole size is refused: larger than a
// program may be, so neither its bytes nor the deadline of its size are
// granted; empty when it may come.
std::string whole_size_refusal(curl_off_t whole);
