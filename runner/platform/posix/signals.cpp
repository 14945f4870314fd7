// The signals around a worker on POSIX: its end with its parent (and in the processes its tests
// fork), and the signals that interrupt a run, which end the running worker's group.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>

#include "runner/platform/posix/host.hpp"
#include "runner/platform/posix/system.hpp"
#include "runner/platform/worker_process.hpp"

namespace runner::platform {
namespace {

constinit std::atomic<int> interrupt_signal{0};

constinit std::atomic<bool> forked_child{false};
constinit std::atomic<int> worker_fds[3] = {-1, -1, -1};

// A worker's parent that has gone: the worker's group ends, the worker with it.
void on_parent_gone(int) {
  ::kill(0, SIGKILL);
}

// In a process a test forked (only the forking thread lives there): nothing of the worker's is
// armed, so its crash or exit is its own and never waits for another thread's report.
void on_forked_child() {
  forked_child.store(true);
  forget_crash_reports();
  ::signal(SIGTERM, SIG_DFL);
  for (std::atomic<int>& fd : worker_fds) {
    const int descriptor = fd.exchange(-1);
    if (descriptor >= 0) {
      ::close(descriptor);
    }
  }
}

int descriptor_of(const std::unique_ptr<File>& file) {
  const auto* pipe = dynamic_cast<const DescriptorFile*>(file.get());
  return pipe == nullptr ? -1 : pipe->descriptor();
}

void on_interrupt(int signal) {
  const pid_t group = worker_group.load();
  if (group > 0) {
    end_group(group);
  }
  int expected = 0;
  if (!interrupt_signal.compare_exchange_strong(expected, signal)) {
    ::_exit(128 + signal);  // the second one, should it come here
  }
  // The second one ends the process as the signal does, whatever this process is doing then
  // (writing to a full pipe, say).
  for (const int other : kInterruptSignals) {
    ::signal(other, SIG_DFL);
  }
}

}  // namespace

void end_with_parent(const WorkerPipes& pipes) {
  worker_fds[0].store(descriptor_of(pipes.control));
  worker_fds[1].store(descriptor_of(pipes.events));
  worker_fds[2].store(descriptor_of(pipes.crashes));
  ::pthread_atfork(nullptr, nullptr, &on_forked_child);
  struct sigaction action {};
  action.sa_handler = &on_parent_gone;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  signal_on_parent_end(SIGTERM);
  // The parent may have died before the signal was asked for: then nobody holds the control
  // pipe's other end.
  pollfd control{worker_fds[0].load(), POLLIN, 0};
  if (control.fd >= 0 && ::poll(&control, 1, 0) > 0 && (control.revents & POLLHUP) != 0) {
    on_parent_gone(SIGTERM);
  }
}

bool in_forked_child() {
  return forked_child.load(std::memory_order_relaxed);
}

void arm_run_interrupts() {
  for (const int signal : kInterruptSignals) {
    struct sigaction action {};
    action.sa_handler = &on_interrupt;
    sigemptyset(&action.sa_mask);
    // Reads and writes go on; a wait for the worker returns (poll() is never restarted), and the
    // worker's end, which the handler brings, wakes it too.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

std::optional<int> run_interrupt() {
  const int signal = interrupt_signal.load();
  if (signal == 0) {
    return std::nullopt;
  }
  return signal;
}
}  // namespace runner::platform
