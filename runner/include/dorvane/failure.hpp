#pragma once
// Failing a test: raise_failure writes the failure notice (into the thread's capture buffer when
// one is installed, else to standard error) and throws Failure. Failure does not derive from
// std::exception, so a test's own catch (const std::exception&) cannot swallow it; the runner
// catches it per test. Raised on the runner's own thread, a failure is fatal: the process ends
// with status 101.

#include <string>
#include <utility>

#include "dorvane/source_location.hpp"

namespace dorvane {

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
