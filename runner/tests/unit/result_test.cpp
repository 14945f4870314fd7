/*
 * Exercises Result, which holds either a value or an error, and its IoResult form, whose error is
 * a std::error_code. The tests cover which side is held, reading and moving that side, and passing
 * an error up through DORVANE_TRY. Reading the absent side is an assertion failure, except that
 * error() on a successful IoResult gives the zero code.
 */
#include "runner/base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace runner {
namespace {

using Text = Result<int, std::string>;

struct SideCase {
  const char* what;
  Text result;
  std::optional<int> value;  // nothing when the result holds the error
  std::string error;
};

// Zero and the empty string are here because the side must be remembered separately, not derived
// from whether the content looks empty.
TEST(Result, HoldsExactlyOneSide) {
  const SideCase cases[] = {
      {"a value", 7, 7, ""},
      {"a zero value", 0, 0, ""},
      {"an error", std::string("bad"), std::nullopt, "bad"},
      {"an empty error", std::string(), std::nullopt, ""},
  };
  for (const SideCase& c : cases) {
    EXPECT_EQ(c.result.ok(), c.value.has_value()) << c.what;
    EXPECT_EQ(static_cast<bool>(c.result), c.value.has_value()) << c.what;
    if (c.value) {
      EXPECT_EQ(c.result.value(), *c.value) << c.what;
      EXPECT_EQ(*c.result, *c.value) << c.what;
    } else {
      EXPECT_EQ(c.result.error(), c.error) << c.what;
    }
  }
}

TEST(Result, VoidHoldsOnlyAnError) {
  const std::error_code pipe = std::make_error_code(std::errc::broken_pipe);
  EXPECT_TRUE((Result<void, std::string>{}.ok()));
  EXPECT_EQ((Result<void, std::string>{std::string()}.error()), "");  // an error even when empty
  EXPECT_TRUE(IoResult<void>{}.ok());
  EXPECT_EQ(IoResult<void>{pipe}.error(), pipe);
  // The operating system's "no error" is success, as the error_code calls of std::filesystem
  // report it.
  EXPECT_TRUE(IoResult<void>{std::error_code()}.ok());
}

// Callers can compare the code without asking ok() first. This holds for IoResult only: the last
// test of this file expects the same call on a Result with a string error to die.
TEST(Result, ErrorOfASuccessfulIoResultIsTheZeroCode) {
  const IoResult<int> value = 5;
  const IoResult<void> done;
  EXPECT_EQ(value.error(), std::error_code());
  EXPECT_EQ(done.error(), std::error_code());
  EXPECT_EQ(IoResult<void>{}.error(), std::error_code());
}

TEST(Result, MovesAValueThatCannotBeCopied) {
  Result<std::unique_ptr<int>, std::string> held = std::make_unique<int>(3);
  held.value() = std::make_unique<int>(*held.value() + 1);
  // Calling value() on an rvalue lets the pointer be moved out, which a copy could not do. It
  // holds 3 + 1 = 4 by then.
  const std::unique_ptr<int> taken = std::move(held).value();
  EXPECT_EQ(*taken, 4);
}

struct Refusal {
  std::string why;
};

Result<void, Refusal> refuse_odd(int n) {
  if (n % 2 != 0) {
    return Refusal{"odd"};
  }
  // Empty braces make the success state of a Result without a value.
  return {};
}

Result<std::string, Refusal> halve(int n) {
  // Returns from halve with the Refusal when n is odd, although the two Result types differ in
  // their value. For 7 the division is never reached, and for 8 it gives "4".
  DORVANE_TRY(refuse_odd(n));
  return std::to_string(n / 2);
}

TEST(Result, TryPassesTheErrorUpToAResultOfAnotherValue) {
  EXPECT_EQ(halve(8).value(), "4");
  EXPECT_EQ(halve(7).error().why, "odd");
}

#ifdef NDEBUG
TEST(Result, ReadingTheSideItDoesNotHoldAsserts) {
  GTEST_SKIP() << "assertions are compiled out of this build";
}
#else
TEST(Result, ReadingTheSideItDoesNotHoldAsserts) {
  // This style runs the binary afresh for each death check instead of continuing in a forked copy,
  // which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Text value = 1;
  const Text error = std::string("bad");
  const Result<void, std::string> done;
  // The pattern is matched against standard error, where the failed assertion prints its
  // condition, so the parentheses of ok() are escaped for the regular expression.
  EXPECT_DEATH((void)error.value(), "ok\\(\\)");
  EXPECT_DEATH((void)*error, "ok\\(\\)");
  EXPECT_DEATH((void)value.error(), "ok\\(\\)");
  EXPECT_DEATH((void)done.error(), "ok\\(\\)");
  EXPECT_DEATH((void)Text(2).error(), "ok\\(\\)");
}
#endif

}  // namespace
}  // namespace runner
