#pragma once
// Text helpers shared by the runner: UTF-8 validity and lossy decoding, the quoted form of a text
// used in failure messages, and the duration formats of the reports.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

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
// The length of the longest start of the bytes that is whole, valid UTF-8 sequences: it ends
// before the first invalid sequence, or one the bytes end inside.
std::size_t valid_utf8_prefix(std::string_view bytes);

// The bytes decoded as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// lossy_utf8 for bytes that come in pieces, without joining them: the text goes to the sink in
// pieces (views of the input where it is valid), and the pieces joined are lossy_utf8 of all the
// bytes joined. A sequence split between two pieces decodes as if it were not.
class LossyUtf8Stream {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit LossyUtf8Stream(Sink sink) : sink_(std::move(sink)) {}
  void feed(std::string_view bytes);
  // The end of the bytes: an unfinished sequence held back becomes U+FFFD.
  void finish();

 private:
  Sink sink_;
  std::string held_;  // at most 3 bytes: the start of a sequence the next piece may complete
};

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
