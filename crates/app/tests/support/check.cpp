/*
 * Turns a failed condition or an unexpected I/O error into a runner failure located at the
 * caller's line, with both error paths sharing one message prefix.
 */
#include "support/check.hpp"

#include "runner/base/io_error.hpp"
#include "runner/execution/failure.hpp"

namespace app::test_support {

void check(bool condition, std::string_view message, dorvane::SourceLocation location) {
  if (!condition) {
    // The view is copied into a string only on this path, so a check that holds costs no
    // allocation here.
    dorvane::raise_failure(std::string(message), location);
  }
}

void fail_unexpected_error(const std::error_code& error, dorvane::SourceLocation location) {
  dorvane::raise_failure("unexpected error result: " + runner::error_debug_form(error), location);
}

void require_ok(runner::IoResult<void> result, dorvane::SourceLocation location) {
  if (!result) {
    fail_unexpected_error(result.error(), location);
  }
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace app::test_support
