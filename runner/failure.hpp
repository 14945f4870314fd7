#pragma once
// Raising a failure. A failing check calls raise_failure, which writes the failure notice (into
// the thread's capture buffer when one is installed, else to standard error, under one
// process-wide lock) and throws Failure. Failure does not derive from std::exception, so a test's
// own catch (const std::exception&) cannot swallow it; the runner catches it per test. Raised on
// the runner's own thread, a failure is fatal: run_static_tests ends the process with status 101.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace runner {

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
                                std::source_location location = std::source_location::current());

// Writes the failure notice for the calling thread without throwing: the line feed, "thread '{}'
// ({}) panicked at {}:{}:{}:", the message, then the backtrace note after the process's first
// failure (or a backtrace when DORVANE_BACKTRACE enables them).
void write_failure_notice(std::string_view message, std::string_view file, std::uint32_t line,
                          std::uint32_t column);

// The name failure notices give the calling thread: the name set for it, "main" for the process's
// main thread, "<unnamed>" otherwise.
std::string current_thread_name();
void set_current_thread_name(std::string name);

}  // namespace runner
