#pragma once
// What the threads of one test share besides its capture buffer: the first failure raised on a
// thread the test started (through spawn_inheriting_capture), kept until the test's outcome is
// classified, the test's position for the notice of an exception, and its crash tag, the number
// a worker's crash record names the test by.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runner/execution/failure.hpp"

namespace runner {

class TestContext {
 public:
  TestContext(std::uint64_t crash_tag, std::string_view file, std::uint32_t line,
              std::uint32_t column)
      : crash_tag_(crash_tag), file_(file), line_(line), column_(column) {}

  std::uint64_t crash_tag() const { return crash_tag_; }
  // Keeps the first failure a thread of the test raised; later ones are dropped. Returns false,
  // keeping nothing, once the test's outcome is classified: the failure came too late to be the
  // test's, and nothing can catch it any more.
  bool record_thread_failure(RaisedValue value);
  // The failure kept, if any; from then on no failure is kept (the outcome is being classified).
  std::optional<RaisedValue> close_and_take_thread_failure();
  // Writes the notice of a raised value that is not a Failure, at the test's position.
  void write_exception_notice(const RaisedValue& value) const;

 private:
  const std::uint64_t crash_tag_;
  const std::string file_;
  const std::uint32_t line_;
  const std::uint32_t column_;
  mutable std::mutex mutex_;
  std::optional<RaisedValue> thread_failure_;
  bool closed_ = false;
};

using TestContextHandle = std::shared_ptr<TestContext>;

// The calling thread's test context, or nullptr.
TestContextHandle current_test_context();
// Installs a context for the calling thread (nullptr uninstalls) and returns the previous one;
// also sets the thread's crash tag (0 without a context). A thread that installs a context
// uninstalls it before it ends.
TestContextHandle install_test_context(TestContextHandle context);

}  // namespace runner
