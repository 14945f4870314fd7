#include "runner/execution/test_context.hpp"

#include <exception>
#include <utility>

#include "runner/execution/capture.hpp"
#include "runner/execution/thread_slot.hpp"
#include "runner/platform/worker_process.hpp"

namespace runner {

bool TestContext::record_thread_failure(RaisedValue value) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return false;
  }
  if (!thread_failure_) {
    thread_failure_ = std::move(value);
  }
  return true;
}

std::optional<RaisedValue> TestContext::close_and_take_thread_failure() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  return std::exchange(thread_failure_, std::nullopt);
}

void TestContext::write_exception_notice(const RaisedValue& value) const {
  write_failure_notice(describe_raised_value(value), file_.empty() ? "<unknown>" : file_, line_,
                       column_);
}

namespace {
constinit thread_local ThreadSlot<TestContextHandle> installed_context;
}  // namespace

TestContextHandle current_test_context() {
  const TestContextHandle* held = installed_context.get();
  return held != nullptr ? *held : nullptr;
}

TestContextHandle install_test_context(TestContextHandle context) {
  platform::set_thread_crash_tag(context ? context->crash_tag() : 0);
  return installed_context.exchange(std::move(context));
}

}  // namespace runner

std::thread dorvane::spawn_inheriting_capture(std::function<void()> body) {
  using namespace runner;
  return std::thread([buffer = current_capture(), context = current_test_context(),
                      body = std::move(body)]() mutable {
    const platform::ThreadCrashScope crash_scope;
    install_capture(buffer);
    install_test_context(context);
    // A failure raised here becomes the starting test's failure instead of ending the process.
    // Raised after the test's outcome was classified, it cannot be caught: the process ends
    // abnormally (a worker's end is then the starting test's crash), so it is never lost.
    try {
      body();
    } catch (...) {
      RaisedValue value = current_raised_value();
      if (context) {
        if (!value.is_failure) {
          context->write_exception_notice(value);
        }
        if (!context->record_thread_failure(std::move(value))) {
          std::terminate();
        }
      } else if (!value.is_failure) {
        write_failure_notice(describe_raised_value(value), "<unknown>", 0, 0);
      }
    }
    install_test_context(nullptr);
    install_capture(nullptr);
  });
}
