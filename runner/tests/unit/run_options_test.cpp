#include "runner/run_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace runner {
namespace {

struct NumberCase {
  std::string text;
  std::variant<std::uint64_t, std::string> expected;
};

TEST(ParseNumber, SyntaxAndErrors) {
  const std::string empty = "cannot parse integer from empty string";
  const std::string invalid = "invalid digit found in string";
  const std::string too_large = "number too large to fit in target type";
  const NumberCase cases[] = {
      {"0", 0u},
      {"42", 42u},
      {"+42", 42u},
      {"0042", 42u},
      {"18446744073709551615", 18446744073709551615u},
      {"+018446744073709551615", 18446744073709551615u},
      {"", empty},
      {"+", invalid},
      {"-", invalid},
      {"-1", invalid},
      {"++1", invalid},
      {" 1", invalid},
      {"1 ", invalid},
      {"1e3", invalid},
      {"0x10", invalid},
      {"18446744073709551616", too_large},
      {"99999999999999999999", too_large},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_number(c.text), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace runner
