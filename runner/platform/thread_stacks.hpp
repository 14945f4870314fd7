#pragma once
// Stacks of running threads, taken from outside them: a thread that is watched records its own
// frames when asked (POSIX: a signal it handles on its own stack), and the asking thread names
// them afterwards. Used to show where a test hangs once its time limit has passed. Also the
// waits a parent needs to watch a worker with a deadline.

#include <cstdint>
#include <functional>
#include <vector>

#include "runner/base/time.hpp"
#include "runner/platform/platform.hpp"
#include "runner/platform/worker_process.hpp"

namespace runner::platform {

// While it lives, the calling thread's stack can be taken under the key (not 0). Allocates
// nothing; a thread beyond the watcher's room is not watched.
class StackWatch {
 public:
  explicit StackWatch(std::uint64_t key);
  ~StackWatch();
  StackWatch(const StackWatch&) = delete;
  StackWatch& operator=(const StackWatch&) = delete;

 private:
  int slot_ = -1;
};

struct ThreadStack {
  std::uint64_t key = 0;
  std::uint64_t thread_id = 0;     // the operating system's id of the thread
  bool taken = false;              // false: the thread did not answer within the wait
  std::vector<StackFrame> frames;  // innermost first, from where the thread was interrupted
};

// The stacks of every watched thread but the caller, in the order they were watched. Waits up to
// the limit for the threads to answer. Nothing where the platform cannot take them (Windows).
std::vector<ThreadStack> watched_thread_stacks(Nanos limit);

// From here on, each stack request sent to this process (ChildProcess::request_stacks in its
// parent) makes a thread of its own run the handler. Call once.
void serve_stack_requests(std::function<void()> handler);

// Waits up to the limit until the file (a pipe) has bytes to read or has been closed at its other
// end; returns whether it has.
bool wait_readable(const File& file, Nanos limit);

}  // namespace runner::platform
