#include "support/check.hpp"

#include "runner/base/io_error.hpp"
#include "runner/execution/failure.hpp"

namespace app::test_support {

void check(bool condition, std::string_view message, runner::SourceLocation location) {
  if (!condition) {
    runner::raise_failure(std::string(message), location);
  }
}

void fail_unexpected_error(const std::error_code& error, runner::SourceLocation location) {
  runner::raise_failure("unexpected error result: " + runner::error_debug_form(error), location);
}

void require_ok(runner::IoResult<void> result, runner::SourceLocation location) {
  if (!result) {
    fail_unexpected_error(result.error(), location);
  }
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace app::test_support
