#pragma once
// Checks for the logging test cases. A check that does not hold raises a runner failure with its
// message, located at the check's own position in the test source, so the failure notice points
// at the failing step. require_ok unwraps an I/O result the same way: an error fails the test
// with "unexpected error result: " followed by the error's debug form.

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include "runner/execution/failure.hpp"

#include "runner/base/result.hpp"

namespace app::test_support {

// Raises a failure carrying message at location unless condition holds.
void check(bool condition, std::string_view message,
           dorvane::SourceLocation location = dorvane::SourceLocation::current());

// Raises the failure for an I/O error that the test did not expect.
[[noreturn]] void fail_unexpected_error(const std::error_code& error,
                                        dorvane::SourceLocation location);

// The result's value; an error raises the unexpected-error failure at location.
template <typename T>
T require_ok(runner::IoResult<T> result,
             dorvane::SourceLocation location = dorvane::SourceLocation::current()) {
  if (!result) {
    fail_unexpected_error(result.error(), location);
  }
  return std::move(result).value();
}

// Nothing; an error raises the unexpected-error failure at location.
void require_ok(runner::IoResult<void> result,
                dorvane::SourceLocation location = dorvane::SourceLocation::current());

// Whether text contains part as a plain byte substring.
bool contains(std::string_view text, std::string_view part);

}  // namespace app::test_support
