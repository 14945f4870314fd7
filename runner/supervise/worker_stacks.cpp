#include "runner/supervise/worker_stacks.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "runner/execution/failure.hpp"
#include "runner/platform/thread_stacks.hpp"
#include "runner/supervise/worker_protocol.hpp"

namespace runner {
namespace {

// How long the test threads have to answer; the parent waits a little longer for all of it.
constexpr Nanos kStackWait = std::chrono::seconds(2);

}  // namespace

void serve_test_stacks(std::function<void(std::string_view message)> send) {
  platform::serve_stack_requests([send = std::move(send)] {
    for (const platform::ThreadStack& stack : platform::watched_thread_stacks(kStackWait)) {
      std::optional<std::string> text;
      if (stack.taken) {
        text = stack_frames_text(stack.frames);
      }
      // The key is the test's crash tag: its id + 1.
      send(encode_stack(stack.key - 1, stack.thread_id, text));
    }
    send(encode_event(MessageKind::stacks_end));
  });
}

}  // namespace runner
