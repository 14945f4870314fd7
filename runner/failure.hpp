#pragma once
// Raising a failure. A failing check calls raise_failure, which writes the failure notice (into
// the thread's capture buffer when one is installed, else to standard error, under one
// process-wide lock) and throws Failure. Failure does not derive from std::exception, so a test's
// own catch (const std::exception&) cannot swallow it; the runner catches it per test. Raised on
// the runner's own thread, a failure is fatal: run_static_tests ends the process with status 101.
//
// The first notice of the process is followed by a note on how to get a backtrace; when
// DORVANE_BACKTRACE is set to anything but "0", every notice is followed by a backtrace instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <version>

#include "runner/environment.hpp"

#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace runner {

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

// Writes the failure notice for the calling thread without throwing: the line feed, "thread '{}'
// ({}) panicked at {}:{}:{}:", the message, then the backtrace note after the process's first
// failure (or a backtrace when DORVANE_BACKTRACE enables them). Errors writing standard error
// are dropped: there is nowhere left to report them.
void write_failure_notice(std::string_view message, std::string_view file, std::uint32_t line,
                          std::uint32_t column);

// Writes the notice of a failure that ends the process, whose location is not known, to
// standard error: "\nthread '{}' ({}) terminated:\n{}\n", then the note or backtrace as above.
// The caller holds the stream lock (lock_streams()) when nothing may come in between.
void write_termination_notice(std::string_view description);

// The name failure notices give the calling thread: the name set for it, "main" for the process's
// main thread, "<unnamed>" otherwise.
std::string current_thread_name();
void set_current_thread_name(std::string name);
// Forgets the name set for the calling thread; a thread that set one clears it before it ends.
void clear_current_thread_name();

// What an exception that ended a test carried. text is set for a Failure (its message), a
// std::exception (what()), a std::string and a C string; type_name always names the type.
struct RaisedValue {
  bool is_failure = false;  // a Failure, whose notice raise_failure has already written
  std::optional<std::string> text;
  std::string type_name;
};

// Inspects the exception being handled. Call it only inside a catch block. Never fails.
RaisedValue current_raised_value();

// The message of a notice for a raised value: "exception of type {type}", then ": {text}"
// when the value is a text.
std::string describe_raised_value(const RaisedValue& value);

// For the runner's own tests: forgets that a failure was raised, so that the next notice is the
// process's first again, and decides from DORVANE_BACKTRACE in env whether backtraces follow.
void reset_failure_notices_for_testing(const EnvLookup& env = process_env);

}  // namespace runner
