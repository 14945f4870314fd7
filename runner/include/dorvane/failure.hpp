#pragma once
// Failing a test: raise_failure writes the failure notice (into the thread's capture buffer when
// one is installed, else to standard error) and throws Failure. Failure does not derive from
// std::exception, so a test's own catch (const std::exception&) cannot swallow it; the runner
// catches it per test. Raised on the runner's own thread, a failure is fatal: the process ends
// with status 101.

#include <cstdint>
#include <string>
#include <utility>
#include <version>

#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace dorvane {

#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
// The position of a call, for standard libraries that lack std::source_location (libstdc++ 12
// under Clang 14). Same interface, built on the compiler's builtins.
class SourceLocation {
 public:
  static constexpr SourceLocation current(
      const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
      std::uint_least32_t line = __builtin_LINE(),
      std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    SourceLocation location;
    location.file_ = file;
    location.function_ = function;
    location.line_ = line;
    location.column_ = column;
    return location;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};
#endif

// The runner's failure type: carries the failure's message.
class Failure {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Writes the failure notice for the calling thread and throws Failure with the message.
[[noreturn]] void raise_failure(std::string message,
                                SourceLocation location = SourceLocation::current());

}  // namespace dorvane
