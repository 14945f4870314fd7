// Stacks of running threads on POSIX: a real-time signal, sent to one thread with tgkill, makes
// it record its own frames with backtrace() into a slot of a fixed table; the same signal sent
// to the process by its parent (kill) wakes the thread that serves stack requests.

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "runner/platform/posix/host.hpp"
#include "runner/platform/posix/system.hpp"
#include "runner/platform/thread_stacks.hpp"

namespace runner::platform {
namespace {

// Collects the stacks of threads that registered themselves, by having each one record its own
// frames inside a signal handler. A StackWatch claims a slot for its thread; watched_thread_stacks
// marks the claimed slots as asked, signals their threads and polls until the handlers have
// answered or the limit passes. The slot's atomics are the only handshake between taker and
// handler: the plain fields may be read only after the state is seen as answered. A signal that
// comes from elsewhere takes the handler's other branch, which writes a byte to a pipe so that an
// ordinary thread does the work.
constexpr std::size_t kSlots = 1024;
constexpr int kMaxFrames = 64;

enum SlotState : int { idle = 0, asked = 1, answered = 2 };

// One watched thread. Plain data only: written by signal handlers, never destroyed.
struct Slot {
  // 0 marks a free slot and -1 one being claimed; a positive value is the owner's id, stored last
  // so that key and order are already set.
  std::atomic<pid_t> thread{0};
  std::atomic<std::uint64_t> key{0};
  std::atomic<std::uint64_t> order{0};
  std::atomic<int> state{idle};
  int depth = 0;
  std::uintptr_t interrupted_at = 0;
  void* frames[kMaxFrames] = {};
};

constinit std::array<Slot, kSlots> slots{};
constinit std::atomic<std::uint64_t> next_order{1};
constinit std::atomic<int> wake_fd{-1};
std::once_flag handler_installed;

pid_t current_tid() {
  return system_thread_id();
}

std::uintptr_t interrupted_pc(const void* context) {
  const auto* machine = static_cast<const ucontext_t*>(context);
  if (machine == nullptr) {
    return 0;
  }
#if defined(__linux__) && defined(__x86_64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__linux__) && defined(__aarch64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.pc);
#else
  return 0;
#endif
}

// Async-signal-safe once backtrace() has run once (it loads the unwinder at its first call).
void on_stack_signal(int, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // Only a tgkill from this very process asks for frames; any other origin counts as a wake-up.
  if (info != nullptr && info->si_code == SI_TKILL && info->si_pid == ::getpid()) {
    const pid_t self = current_tid();
    // One signal answers one slot, so a thread holding two watches needs the two queued signals it
    // is sent.
    for (Slot& slot : slots) {
      if (slot.thread.load(std::memory_order_acquire) == self &&
          slot.state.load(std::memory_order_acquire) == asked) {
        slot.depth = ::backtrace(slot.frames, kMaxFrames);
        slot.interrupted_at = interrupted_pc(context);
        // The release store publishes depth, frames and interrupted_at to the taker's acquire
        // load, so it has to come last.
        slot.state.store(answered, std::memory_order_release);
        break;
      }
    }
  } else if (const int fd = wake_fd.load(); fd >= 0) {
    const char byte = 's';
    (void)!::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

void install_handler() {
  std::call_once(handler_installed, [] {
    // Runs before sigaction, so that the handler cannot be the first to call backtrace().
    void* warm[4];
    (void)::backtrace(warm, 4);
    struct sigaction action {};
    action.sa_sigaction = &on_stack_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(stack_request_signal(), &action, nullptr);
  });
}

// The frames of an answered slot from the interrupted function on: those of the handler and of
// the signal's return trampoline (and a sanitizer's wrapper around the handler) are left out.
// found: the first is the interrupted instruction itself, not a return address.
std::vector<void*> interrupted_frames(const Slot& slot, bool& found) {
  const int depth = slot.depth < 0 ? 0 : slot.depth;
  // Used when no frame matches: with depth 7, frames 2 to 6 are returned; a match at index 3
  // returns 3 to 6 instead.
  int first = depth < 2 ? 0 : 2;
  found = false;
  for (int i = 0; i < depth; ++i) {
    if (reinterpret_cast<std::uintptr_t>(slot.frames[i]) == slot.interrupted_at) {
      first = i;
      found = true;
      break;
    }
  }
  return std::vector<void*>(slot.frames + first, slot.frames + depth);
}

}  // namespace

int stack_request_signal() {
  return SIGRTMIN + 3;
}

// With key 0 or a full table the thread simply stays unwatched.
StackWatch::StackWatch(std::uint64_t key) {
  if (key == 0) {
    return;
  }
  install_handler();
  const pid_t self = current_tid();
  for (std::size_t i = 0; i < kSlots; ++i) {
    // Reset for each slot, because a failed exchange overwrites it with the value found.
    pid_t free = 0;
    if (slots[i].thread.load(std::memory_order_relaxed) == 0 &&
        slots[i].thread.compare_exchange_strong(free, -1, std::memory_order_acq_rel)) {
      slots[i].key.store(key, std::memory_order_relaxed);
      slots[i].order.store(next_order.fetch_add(1), std::memory_order_relaxed);
      slots[i].state.store(idle, std::memory_order_relaxed);
      slots[i].thread.store(self, std::memory_order_release);
      slot_ = static_cast<int>(i);
      return;
    }
  }
}

StackWatch::~StackWatch() {
  if (slot_ >= 0) {
    slots[static_cast<std::size_t>(slot_)].thread.store(0, std::memory_order_release);
  }
}

std::vector<ThreadStack> watched_thread_stacks(Nanos limit) {
  static std::mutex taking;  // one taker at a time: the slots' states are its
  const std::lock_guard lock(taking);
  const pid_t self = current_tid();
  const pid_t process = ::getpid();
  struct Asked {
    Slot* slot;
    pid_t thread;
    std::uint64_t key;
    std::uint64_t order;
  };
  std::vector<Asked> asked_threads;
  for (Slot& slot : slots) {
    const pid_t thread = slot.thread.load(std::memory_order_acquire);
    if (thread <= 0 || thread == self) {
      continue;
    }
    // Set before the signal is sent, or the handler would find nothing asked and record nothing.
    slot.state.store(asked, std::memory_order_release);
    // Key and order are copied now, since the slot may pass to another thread during the wait.
    asked_threads.push_back({&slot, thread, slot.key.load(std::memory_order_relaxed),
                             slot.order.load(std::memory_order_relaxed)});
    // A thread that cannot be signalled is not waited for, but is still reported, without frames.
    if (signal_thread(process, thread, stack_request_signal()) != 0) {
      slot.state.store(idle, std::memory_order_release);
    }
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool waiting = false;
    for (const Asked& a : asked_threads) {
      waiting = waiting || a.slot->state.load(std::memory_order_acquire) == asked;
    }
    if (!waiting || std::chrono::steady_clock::now() >= end) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Slots are reused, so table order is not registration order.
  std::sort(asked_threads.begin(), asked_threads.end(),
            [](const Asked& a, const Asked& b) { return a.order < b.order; });
  std::vector<ThreadStack> stacks;
  for (const Asked& a : asked_threads) {
    ThreadStack stack;
    stack.key = a.key;
    stack.thread_id = static_cast<std::uint64_t>(a.thread);
    // The second check drops frames whose slot has changed hands since the request.
    if (a.slot->state.load(std::memory_order_acquire) == answered &&
        a.slot->thread.load(std::memory_order_acquire) == a.thread) {
      stack.taken = true;
      bool exact = false;
      const std::vector<void*> frames = interrupted_frames(*a.slot, exact);
      stack.frames = describe_addresses(frames, exact);
    }
    a.slot->state.store(idle, std::memory_order_release);
    stacks.push_back(std::move(stack));
  }
  return stacks;
}

void serve_stack_requests(std::function<void()> handler) {
  int ends[2];
  if (open_pipe(ends, O_CLOEXEC) != 0) {
    return;
  }
  // The handler runs on this thread rather than in signal context, so it may lock and allocate.
  std::thread([read_end = ends[0], handler = std::move(handler)] {
    for (;;) {
      char byte = 0;
      const ssize_t got = ::read(read_end, &byte, 1);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return;
      }
      handler();
    }
  }).detach();
  wake_fd.store(ends[1]);
  install_handler();
}

bool wait_readable(const File& file, Nanos limit) {
  const auto* pipe = dynamic_cast<const DescriptorFile*>(&file);
  if (pipe == nullptr) {
    // A file without a descriptor cannot be polled and counts as readable.
    return true;
  }
  const Nanos bounded = std::max(limit, Nanos(0));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bounded);
  // A limit of 2.5 s becomes 2 s and 500000000 ns; a negative one was raised to 0, which polls
  // without waiting.
  const timespec timeout{static_cast<time_t>(seconds.count()),
                         static_cast<long>((bounded - seconds).count())};
  pollfd watched{pipe->descriptor(), POLLIN, 0};
  int ready;
  do {
    ready = poll_for(&watched, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  // Only a timeout gives false; a poll error counts as readable, leaving the caller's read to
  // report it.
  return ready != 0;
}

}  // namespace runner::platform
