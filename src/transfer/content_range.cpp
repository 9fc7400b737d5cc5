/*
 * Walks a Content-Range value left to right with one cursor that each successful step advances,
 * giving up at the first mismatch; a separate check holds the whole size to the program limit.
 */
#include "transfer/content_range.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "transfer/program_bounds.h"

namespace {

// The number at the start of text, which then points past it; a number too
// long for curl_off_t counts as its largest value.
std::optional<curl_off_t> take_number(const char*& text, const char* end) {
  curl_off_t value = 0;
  const auto [next, error] = std::from_chars(text, end, value);
  if (next == text) {
    return std::nullopt;
  }
  text = next;
  // On overflow from_chars leaves value at 0 but still moves next past the digits, so without this
  // a huge size would read as zero.
  if (error == std::errc::result_out_of_range) {
    return std::numeric_limits<curl_off_t>::max();
  }
  return value;
}

bool take(const char*& text, const char* end, char expected) {
  if (text == end || *text != expected) {
    return false;
  }
  ++text;
  return true;
}

}  // namespace

std::optional<ContentRange> parse_content_range(const std::string& value) {
  constexpr char unit[] = "bytes ";
  if (value.rfind(unit, 0) != 0) {
    return std::nullopt;
  }
  // sizeof counts the terminating null: 7 - 1 skips the six characters of "bytes ".
  const char* text = value.data() + sizeof unit - 1;
  const char* const end = value.data() + value.size();
  const auto first = take_number(text, end);
  if (!first || !take(text, end, '-')) {
    return std::nullopt;
  }
  const auto last = take_number(text, end);
  if (!last || !take(text, end, '/')) {
    return std::nullopt;
  }
  const auto whole = take_number(text, end);
  if (!whole || text != end) {
    return std::nullopt;
  }
  return ContentRange{*first, *last, *whole};
}

std::string whole_size_refusal(curl_off_t whole) {
  return whole > program_size_limit() ? size_limit_text() : std::string();
}
