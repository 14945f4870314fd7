/*
 * Parses unsigned 64-bit decimals one character at a time, returning either the value or an error
 * text, never a partial value.
 */
#include "runner/text/number.hpp"

#include <limits>

namespace runner {

Result<std::uint64_t, std::string> parse_number(std::string_view text) {
  if (text.empty()) {
    return std::string("cannot parse integer from empty string");
  }
  std::string_view digits = text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::string("invalid digit found in string");
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  // Left to right, the first offending character decides the error.
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::string("invalid digit found in string");
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 reaches the maximum exactly and passes, while 6 lowers the
    // limit to 1844674407370955160 and fails.
    if (value > (max - digit) / 10) {
      return std::string("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace runner
