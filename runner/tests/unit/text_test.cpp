#include "runner/text/text.hpp"

#include <gtest/gtest.h>

namespace runner {
namespace {

struct LossyCase {
  std::string input;
  std::string expected;
  std::size_t valid_prefix;  // the whole, valid sequences at its start
};

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  const LossyCase cases[] = {
      {"plain", "plain", 5},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       1},
      {"\xE2\x82", "\xEF\xBF\xBD", 0},  // truncated three-byte sequence: one U+FFFD
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x",
       0},
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       0},  // overlong lead: each byte alone
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},  // surrogate
      {"\xC3\xA9", "\xC3\xA9", 2},
      // Past the ASCII taken 32 and 8 bytes at a time, a valid sequence, then one cut off.
      {"forty-one bytes of ASCII, then some more \xC3\xA9\xE2\x82",
       "forty-one bytes of ASCII, then some more \xC3\xA9\xEF\xBF\xBD", 43},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
    EXPECT_EQ(valid_utf8_prefix(c.input), c.valid_prefix) << c.input;
  }
}

// Every way of cutting the bytes into three pieces decodes as the bytes in one piece: sequences
// split between pieces, held over an empty piece, or cut off at the end.
TEST(LossyUtf8Stream, PiecesDecodeAsTheWholeWhereverTheyAreCut) {
  const std::string inputs[] = {
      "plain ascii text that is longer than eight bytes",
      "a\xC3\xA9"
      "b\xE2\x82\xAC\xF0\x9F\x98\x80"
      "z",
      "\xE2\x82x\xF0\x9F\x98",         // cut sequences, one at the end
      "\xF0\x80\x80\xED\xA0\x80\xFF",  // overlong, surrogate, invalid byte
      "\xC3",
  };
  for (const std::string& input : inputs) {
    for (std::size_t i = 0; i <= input.size(); ++i) {
      for (std::size_t j = i; j <= input.size(); ++j) {
        std::string decoded;
        LossyUtf8Stream stream([&](std::string_view text) { decoded += text; });
        stream.feed(std::string_view(input).substr(0, i));
        stream.feed(std::string_view(input).substr(i, j - i));
        stream.feed(std::string_view(input).substr(j));
        stream.finish();
        EXPECT_EQ(decoded, lossy_utf8(input)) << input << " cut at " << i << " and " << j;
      }
    }
  }
}

TEST(Durations, ShortestPositionalNotation) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(duration_seconds_text(nanoseconds(0)), "0");
  EXPECT_EQ(duration_seconds_text(nanoseconds(2'000'000'000)), "2");
  EXPECT_EQ(duration_seconds_text(nanoseconds(1'500'000)), "0.0015");
  EXPECT_EQ(duration_seconds_text(nanoseconds(123'456'789)), "0.123456789");
  EXPECT_EQ(duration_seconds_text(nanoseconds(12'000)), "0.000012");
}

TEST(Durations, FixedDecimals) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(seconds_with_decimals(nanoseconds(400'000), 3), "0.000s");
  EXPECT_EQ(seconds_with_decimals(nanoseconds(2'500'000'000), 3), "2.500s");
  EXPECT_EQ(seconds_with_decimals(nanoseconds(61'237'000'000), 2), "61.24s");
  EXPECT_EQ(seconds_with_decimals(nanoseconds(4'000'000), 3), "0.004s");
  EXPECT_EQ(seconds_with_decimals(nanoseconds(19'999'999), 2), "0.02s");
}

}  // namespace
}  // namespace runner
