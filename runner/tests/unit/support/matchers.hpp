#pragma once
// What the runner's unit tests check with: IoResult and TestResult values that print their error
// when they are not ok (outcome_kind.hpp prints outcome kinds as their names).

#include <gtest/gtest.h>

#include <ostream>

#include "dorvane/test_descriptor.hpp"
#include "runner/base/io_error.hpp"
#include "runner/base/result.hpp"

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
inline ::testing::AssertionResult is_ok(const dorvane::TestResult& result) {
  if (result.ok()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "failure: " << result.message();
}

}  // namespace testing_support
}  // namespace runner
