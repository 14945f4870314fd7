#include "runner/text/text.hpp"

#include <gtest/gtest.h>

namespace runner {
namespace {

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  const LossyCase cases[] = {
      {"plain", "plain"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated three-byte sequence: one U+FFFD
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead: each byte alone
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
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
