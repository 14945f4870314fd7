#pragma once
// Text helpers shared by the runner: UTF-8 validity and lossy decoding, the quoted form of a text
// used in failure messages, and the duration formats of the reports.

#include <cstddef>
#include <string>
#include <string_view>

#include "runner/base/time.hpp"

namespace runner {

// One step of UTF-8 decoding at the start of a non-empty byte sequence: the length and code
// point of the valid sequence there, or length 0 and the length of the maximal invalid subpart
// (at least 1) that a lossy decoder replaces with one U+FFFD.
struct Utf8Step {
  std::size_t length = 0;
  char32_t code_point = 0;
  std::size_t invalid_length = 1;
};
Utf8Step decode_utf8_step(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The bytes decoded as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The quoted form: the text in double quotes; double quote, backslash, tab, line feed, carriage
// return and NUL as backslash escapes; characters that are not printable, and grapheme-extending
// marks above U+02FF, as \u{hex}. Invalid UTF-8 bytes show as \x escapes.
std::string quoted(std::string_view text);

// Seconds as the shortest decimal that reads back as the same double, in positional notation:
// no exponent, no trailing zeros, no point for whole values ("0", "2", "0.0015").
std::string shortest_decimal(double value);
// A duration as seconds converted to double, then shortest_decimal.
std::string duration_seconds_text(Nanos duration);
// A duration as seconds with a fixed number of decimals, rounded to nearest, followed by "s":
// "0.004s" with three decimals, "61.24s" with two.
std::string seconds_with_decimals(Nanos duration, int decimals);

}  // namespace runner
