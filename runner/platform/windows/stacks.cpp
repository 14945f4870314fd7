// Stacks of running threads on Windows: not taken (a thread would have to be suspended and its
// context walked); a hung test is reported without them.

#include <windows.h>

#include <chrono>

#include "runner/platform/thread_stacks.hpp"

namespace runner::platform {

StackWatch::StackWatch(std::uint64_t) {}

StackWatch::~StackWatch() = default;

std::vector<ThreadStack> watched_thread_stacks(Nanos) {
  return {};
}

void serve_stack_requests(std::function<void()>) {}

bool wait_readable(const File& file, Nanos limit) {
  // An anonymous pipe cannot be waited on with a timeout: it is polled each millisecond.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (spin_until_readable(file, Nanos(0))) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    ::Sleep(1);
  }
}

}  // namespace runner::platform
