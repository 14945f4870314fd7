#pragma once
// What the runner's unit tests check with: IoResult and TestResult values that print their error
// when they are not ok, and outcome kinds that print as their names.

#include <gtest/gtest.h>

#include <ostream>

#include "runner/base/io_error.hpp"
#include "runner/base/result.hpp"
#include "runner/execution/outcome.hpp"

namespace runner {

namespace testing_support {

// EXPECT_TRUE(is_ok(result)): on failure prints the error's diagnostic form.
template <typename T>
::testing::AssertionResult is_ok(const IoResult<T>& result) {
  if (result.ok()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "error: " << error_debug_form(result.error());
}

// EXPECT_TRUE(is_ok(test_result)): on failure prints the failure's message.
inline ::testing::AssertionResult is_ok(const TestResult& result) {
  if (result.ok()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "failure: " << result.message();
}

}  // namespace testing_support

// GoogleTest prints a kind that differs as its name, not as its bytes.
inline void PrintTo(TestOutcome::Kind kind, std::ostream* out) {
  switch (kind) {
    case TestOutcome::Kind::ok:
      *out << "ok";
      return;
    case TestOutcome::Kind::failed:
      *out << "failed";
      return;
    case TestOutcome::Kind::failed_with_message:
      *out << "failed_with_message";
      return;
    case TestOutcome::Kind::ignored:
      *out << "ignored";
      return;
    case TestOutcome::Kind::bench:
      *out << "bench";
      return;
    case TestOutcome::Kind::time_limit_exceeded:
      *out << "time_limit_exceeded";
      return;
  }
  *out << "kind " << static_cast<int>(kind);
}

}  // namespace runner
