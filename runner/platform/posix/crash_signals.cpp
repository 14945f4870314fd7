// Crash reports on POSIX: fatal-signal handlers on alternate signal stacks and exit handlers
// that write one crash record to the worker's crash pipe.

#include <signal.h>
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "runner/platform/posix/host.hpp"
#include "runner/platform/posix/system.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/platform/worker_record.hpp"

namespace runner::platform {
namespace {

constexpr std::size_t kAltStackSize = std::size_t{64} * 1024;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Plain data only: read by signal handlers, never destroyed.
constinit std::atomic<int> crash_fd{-1};
constinit std::atomic<bool> crash_reported{false};
constinit thread_local std::uint64_t crash_tag = 0;
constinit std::atomic<void*> main_alt_stack{nullptr};

// Async-signal-safe: builds the record on the stack and writes it in one write().
void write_record(CrashRecord::Kind kind, std::uint32_t code, bool overflow) {
  const int fd = crash_fd.load();
  if (fd < 0) {
    return;
  }
  CrashRecord crash;
  crash.kind = kind;
  crash.tag = crash_tag;
  crash.thread_id = static_cast<std::uint64_t>(system_thread_id());
  crash.code = code;
  crash.stack_overflow = overflow;
  unsigned char record[crash_record_size] = {};
  encode_crash_record(crash, record);
  ssize_t written;
  do {
    written = ::write(fd, record, sizeof(record));
  } while (written < 0 && errno == EINTR);
}

// The stack pointer of the interrupted code, or 0 where the runner cannot read it.
std::uintptr_t interrupted_stack_pointer(const void* context) {
  const auto* machine = static_cast<const ucontext_t*>(context);
  if (machine == nullptr) {
    return 0;
  }
#if defined(__linux__) && defined(__x86_64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RSP]);
#elif defined(__linux__) && defined(__aarch64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.sp);
#else
  return 0;
#endif
}

// A fault just below (or at) the stack pointer is the stack running into its guard page.
bool is_stack_overflow(int signal, const siginfo_t* info, const void* context) {
  if ((signal != SIGSEGV && signal != SIGBUS) || info == nullptr) {
    return false;
  }
  const std::uintptr_t pointer = interrupted_stack_pointer(context);
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  constexpr std::uintptr_t kReach = std::uintptr_t{64} * 1024;
  return pointer != 0 && address <= pointer + kReach && address + kReach >= pointer;
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  if (crash_reported.exchange(true)) {
    // Another thread's crash (or an exit) is being reported; it ends the process.
    for (;;) {
      ::pause();
    }
  }
  write_record(CrashRecord::Kind::signal, static_cast<std::uint32_t>(signal),
               is_stack_overflow(signal, info, context));
  // Ends the process with the signal: the default action, delivered when the handler returns
  // (a fault re-executes the faulting instruction, abort() raises again).
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

void on_exit() {
  if (!crash_reported.exchange(true)) {
    write_record(CrashRecord::Kind::exit, 0, false);
  }
}

// Alternate signal stacks kept for reuse: a test thread takes one that an ended thread gave
// back. A new one is mapped, not allocated, so that a test thread never allocates (a thread's
// first allocation sets up a heap arena of its own, some hundred microseconds). Never destroyed:
// threads may still give stacks back while the process ends.
class AltStackPool {
 public:
  // Made by the first thread that arms crash reports; giving a stack back allocates nothing.
  AltStackPool() { free_.reserve(kKept); }

  void* take() {
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        void* memory = free_.back();
        free_.pop_back();
        return memory;
      }
    }
    void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
  }

  void give_back(void* memory) {
    const std::lock_guard lock(mutex_);
    if (free_.size() < kKept) {
      free_.push_back(memory);
      return;
    }
    ::munmap(memory, kAltStackSize);
  }

 private:
  static constexpr std::size_t kKept = 256;
  std::mutex mutex_;
  std::vector<void*> free_;
};

AltStackPool& alt_stacks() {
  static AltStackPool* const pool = new AltStackPool;
  return *pool;
}

// The alternate stack a thread had before its ThreadCrashScope, when it had one: a sanitizer gives
// each thread its own and unmaps whatever the thread's is as it ends.
constinit thread_local stack_t previous_alt_stack{};

// The calling thread's alternate signal stack, or nullptr when none could be set. The one it
// replaces goes to previous when asked for.
void* install_alt_stack(stack_t* previous = nullptr) {
  void* memory = alt_stacks().take();
  if (memory == nullptr) {
    return nullptr;
  }
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (::sigaltstack(&stack, previous) != 0) {
    alt_stacks().give_back(memory);
    return nullptr;
  }
  return memory;
}

}  // namespace

void arm_crash_reports(const File& crashes) {
  const auto* pipe = dynamic_cast<const DescriptorFile*>(&crashes);
  if (pipe == nullptr) {
    return;
  }
  crash_fd.store(pipe->descriptor());
  // The main thread's, kept for the life of the process.
  main_alt_stack.store(install_alt_stack());
  for (const int signal : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  std::atexit(&on_exit);
  std::at_quick_exit(&on_exit);
}

void disarm_crash_reports() {
  crash_fd.store(-1);
}

void forget_crash_reports() {
  crash_fd.store(-1);
  crash_reported.store(false);
  for (const int signal : kFatalSignals) {
    ::signal(signal, SIG_DFL);
  }
}

void set_thread_crash_tag(std::uint64_t tag) {
  crash_tag = tag;
}

std::uint64_t thread_crash_tag() {
  return crash_tag;
}

ThreadCrashScope::ThreadCrashScope() {
  if (crash_fd.load(std::memory_order_relaxed) < 0) {
    return;
  }
  state_ = install_alt_stack(&previous_alt_stack);
}

namespace {

// Gives a thread's alternate stack back to the pool; on the thread itself, it stops using it first.
void release_alt_stack(void* memory, bool on_own_thread) {
  if (on_own_thread) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  alt_stacks().give_back(memory);
}

}  // namespace

ThreadCrashScope::~ThreadCrashScope() {
  if (state_ == nullptr) {
    return;
  }
  if ((previous_alt_stack.ss_flags & SS_DISABLE) == 0 && previous_alt_stack.ss_sp != nullptr) {
    // The thread gets back the stack it had, which is its runtime's to free.
    ::sigaltstack(&previous_alt_stack, nullptr);
    alt_stacks().give_back(state_);
    return;
  }
  // A thread that had none keeps this one to its end, and its joiner gives it back: the stack is
  // never another thread's while this one could still take a signal on it.
  if (release_after_thread_end(ThreadEndRelease{&release_alt_stack, state_})) {
    return;
  }
  release_alt_stack(state_, true);
}

std::optional<std::string_view> signal_name(std::uint32_t signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case SIGKILL:
      return "SIGKILL";
    case SIGTERM:
      return "SIGTERM";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return std::nullopt;
  }
}

std::optional<std::string_view> exception_name(std::uint32_t) {
  return std::nullopt;
}

bool is_exception_code(std::uint32_t) {
  return false;
}

}  // namespace runner::platform
