// Worker processes and crash reports on POSIX: posix_spawn of /proc/self/exe, pipes, waitpid,
// fatal-signal handlers on alternate signal stacks, the worker's process group and its end with
// the parent, and the signals that interrupt a run.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runner/platform/posix/posix_host.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/platform/worker_record.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace runner::platform {
namespace {

// The group of the worker that runs now (0: none), which the interrupt handlers end.
constinit std::atomic<pid_t> worker_group{0};
constinit std::atomic<int> interrupt_signal{0};

// Ends a worker's process group, and the worker itself should it have left the group.
void end_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// A descriptor that becomes readable once the process has ended (close-on-exec), or -1 where
// the kernel has none (before Linux 5.3).
int open_process_descriptor(pid_t pid) {
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return descriptor < 0 ? -1 : keep_off_standard_streams(descriptor);
}

class PosixChild final : public ChildProcess {
 public:
  // The worker leads a process group of its own (its pid); a descriptor that becomes readable
  // once it has ended lets the parent wait for the process rather than for its pipes.
  explicit PosixChild(pid_t pid) : pid_(pid), ended_fd_(open_process_descriptor(pid)) {
    worker_group.store(pid);
    if (interrupt_signal.load() != 0) {
      end_group(pid);  // interrupted while it was being started
    }
  }
  ~PosixChild() override {
    if (!reaped_) {
      end_group(pid_);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      released();
    }
    if (ended_fd_ >= 0) {
      ::close(ended_fd_);
    }
  }
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;

  IoResult<ProcessEnd> wait() override {
    // The end is seen first without reaping: the group is ended while its number cannot be
    // taken by a new process, so that no process a test left behind outlives its worker.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
      if (errno != EINTR) {
        break;
      }
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        return last_os_error(errno);
      }
    }
    reaped_ = true;
    released();
    if (WIFSIGNALED(status)) {
      return ProcessEnd{ProcessEnd::Kind::signalled, static_cast<std::uint32_t>(WTERMSIG(status))};
    }
    return ProcessEnd{ProcessEnd::Kind::exited, static_cast<std::uint32_t>(WEXITSTATUS(status))};
  }

  void kill() override {
    if (!reaped_) {
      end_group(pid_);
    }
  }

  void forget() override {
    if (!reaped_) {
      int status = 0;
      (void)::waitpid(pid_, &status, WNOHANG);
      reaped_ = true;
      released();
    }
  }

  int ended_descriptor() const { return ended_fd_; }

 private:
  void released() {
    pid_t expected = pid_;
    worker_group.compare_exchange_strong(expected, 0);
  }

  pid_t pid_;
  int ended_fd_;
  bool reaped_ = false;
};

struct Pipe {
  int read = -1;
  int write = -1;
};

IoResult<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return last_os_error(errno);
  }
  return Pipe{ends[0], ends[1]};
}

void close_pipe(const Pipe& pipe) {
  if (pipe.read >= 0) {
    ::close(pipe.read);
  }
  if (pipe.write >= 0) {
    ::close(pipe.write);
  }
}

// The three pipes of a worker (control, events, crashes), close-on-exec; none left open when one
// cannot be made.
IoResult<std::array<Pipe, 3>> make_worker_pipes() {
  std::array<Pipe, 3> pipes;
  for (Pipe& pipe : pipes) {
    auto made = make_pipe();
    if (!made) {
      for (const Pipe& open : pipes) {
        close_pipe(open);
      }
      return made.error();
    }
    pipe = *made;
  }
  return pipes;
}

// One side's ends of the three pipes, owned from here on.
WorkerPipes pipes_of(int control, int events, int crashes) {
  WorkerPipes pipes;
  pipes.control = std::make_unique<DescriptorFile>(control);
  pipes.events = std::make_unique<DescriptorFile>(events);
  pipes.crashes = std::make_unique<DescriptorFile>(crashes);
  return pipes;
}

std::optional<int> parse_descriptor(std::string_view text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

// ---- crash reports -----------------------------------------------------------------------------

constexpr std::size_t kAltStackSize = std::size_t{64} * 1024;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Plain data only: read by signal handlers, never destroyed.
constinit std::atomic<int> crash_fd{-1};
constinit std::atomic<bool> crash_reported{false};
constinit thread_local std::uint64_t crash_tag = 0;

// Async-signal-safe: builds the record on the stack and writes it in one write().
void write_record(CrashRecord::Kind kind, std::uint32_t code, bool overflow) {
  const int fd = crash_fd.load();
  if (fd < 0) {
    return;
  }
  CrashRecord crash;
  crash.kind = kind;
  crash.tag = crash_tag;
  crash.thread_id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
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
// back, so that it allocates nothing (a thread's first allocation sets up its heap arena). Never
// destroyed: threads may still give stacks back while the process ends.
class AltStackPool {
 public:
  void* take() {
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        void* memory = free_.back();
        free_.pop_back();
        return memory;
      }
    }
    return std::malloc(kAltStackSize);
  }

  void give_back(void* memory) {
    const std::lock_guard lock(mutex_);
    if (free_.size() < kKept) {
      free_.push_back(memory);
      return;
    }
    std::free(memory);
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

// The calling thread's alternate signal stack, or nullptr when none could be set.
void* install_alt_stack() {
  void* memory = alt_stacks().take();
  if (memory == nullptr) {
    return nullptr;
  }
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    alt_stacks().give_back(memory);
    return nullptr;
  }
  return memory;
}

}  // namespace

IoResult<StartedWorker> start_worker(const std::vector<std::string>& arguments,
                                     std::string_view variable) {
  auto made = make_worker_pipes();
  if (!made) {
    return made.error();
  }
  const std::array<Pipe, 3>& pipes = *made;
  const int child_ends[3] = {pipes[0].read, pipes[1].write, pipes[2].write};
  const std::string assignment = std::string(variable) + "=" + std::to_string(child_ends[0]) + "," +
                                 std::to_string(child_ends[1]) + "," +
                                 std::to_string(child_ends[2]);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  const std::string prefix = std::string(variable) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
      envp.push_back(*entry);
    }
  }
  envp.push_back(const_cast<char*>(assignment.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  for (const int end : child_ends) {
    // A descriptor duplicated onto itself loses its close-on-exec flag in the child only.
    ::posix_spawn_file_actions_adddup2(&actions, end, end);
  }
  // The worker leads a process group of its own, which the processes its tests start join.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  for (const int end : child_ends) {
    ::close(end);
  }
  if (rc != 0) {
    ::close(pipes[0].write);
    ::close(pipes[1].read);
    ::close(pipes[2].read);
    return last_os_error(rc);
  }
  return StartedWorker{std::make_unique<PosixChild>(pid),
                       pipes_of(pipes[0].write, pipes[1].read, pipes[2].read)};
}

// A copy made by fork has only the calling thread: it is safe when no other thread could hold a
// lock the copy needs. Linux lists the process's threads in /proc/self/task.
bool can_fork_workers() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) {
    return false;
  }
  int threads = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') {
      ++threads;
    }
  }
  ::closedir(tasks);
  return threads == 1;
}

IoResult<StartedWorker> fork_worker(const std::function<void(WorkerPipes)>& worker_main) {
  auto made = make_worker_pipes();
  if (!made) {
    return made.error();
  }
  const std::array<Pipe, 3>& pipes = *made;
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    for (const Pipe& open : pipes) {
      close_pipe(open);
    }
    return last_os_error(error);
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    // What the parent does on an interrupt is not the worker's to do.
    for (const int signal : kInterruptSignals) {
      ::signal(signal, SIG_DFL);
    }
    worker_group.store(0);
    ::close(pipes[0].write);
    ::close(pipes[1].read);
    ::close(pipes[2].read);
    worker_main(pipes_of(pipes[0].read, pipes[1].write, pipes[2].write));
    ::_exit(101);
  }
  ::setpgid(pid, pid);  // also here: the group exists before the parent may end it
  ::close(pipes[0].read);
  ::close(pipes[1].write);
  ::close(pipes[2].write);
  return StartedWorker{std::make_unique<PosixChild>(pid),
                       pipes_of(pipes[0].write, pipes[1].read, pipes[2].read)};
}

std::optional<WorkerPipes> worker_pipes(std::string_view value) {
  const auto fields = split_worker_pipes(value);
  if (!fields) {
    return std::nullopt;
  }
  int descriptors[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto descriptor = parse_descriptor((*fields)[i]);
    if (!descriptor || ::fcntl(*descriptor, F_SETFD, FD_CLOEXEC) != 0) {
      return std::nullopt;
    }
    descriptors[i] = *descriptor;
  }
  return pipes_of(descriptors[0], descriptors[1], descriptors[2]);
}

void arm_crash_reports(const File& crashes) {
  const auto* pipe = dynamic_cast<const DescriptorFile*>(&crashes);
  if (pipe == nullptr) {
    return;
  }
  crash_fd.store(pipe->descriptor());
  (void)install_alt_stack();  // the main thread's, kept for the life of the process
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

namespace {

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
  crash_fd.store(-1);
  crash_reported.store(false);
  for (const int signal : kFatalSignals) {
    ::signal(signal, SIG_DFL);
  }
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
    ::_exit(128 + signal);  // the second one: at once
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
  (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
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

WorkerWait wait_for_worker(const File& events, const ChildProcess& process) {
  const auto* pipe = dynamic_cast<const DescriptorFile*>(&events);
  const auto* child = dynamic_cast<const PosixChild*>(&process);
  if (pipe == nullptr) {
    return WorkerWait{true, false};
  }
  pollfd watched[2] = {{pipe->descriptor(), POLLIN, 0},
                       {child != nullptr ? child->ended_descriptor() : -1, POLLIN, 0}};
  if (::poll(watched, 2, -1) < 0) {
    return {};
  }
  return WorkerWait{watched[0].revents != 0, watched[1].revents != 0};
}

IoResult<std::size_t> read_ready(File& pipe, char* buffer, std::size_t size) {
  const auto* file = dynamic_cast<const DescriptorFile*>(&pipe);
  if (file == nullptr) {
    return std::size_t{0};
  }
  pollfd watched{file->descriptor(), POLLIN, 0};
  if (::poll(&watched, 1, 0) <= 0) {
    return std::size_t{0};
  }
  return pipe.read(buffer, size);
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

bool pause_while_quiet(const File& crashes, Nanos pause) {
  const auto* pipe = dynamic_cast<const DescriptorFile*>(&crashes);
  if (pipe == nullptr) {
    return false;
  }
  pollfd watched{pipe->descriptor(), POLLIN, 0};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
  const timespec timeout{static_cast<time_t>(seconds.count()),
                         static_cast<long>((pause - seconds).count())};
  int ready;
  do {
    ready = ::ppoll(&watched, 1, &timeout, nullptr);
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

bool spin_until_readable(const File& file, Nanos limit) {
  const auto* pipe = dynamic_cast<const DescriptorFile*>(&file);
  if (pipe == nullptr) {
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    pollfd watched{pipe->descriptor(), POLLIN, 0};
    if (::poll(&watched, 1, 0) != 0) {
      return true;
    }
    ::sched_yield();  // the worker may be waiting for this processor
  } while (std::chrono::steady_clock::now() < end);
  return false;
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
  state_ = install_alt_stack();
}

ThreadCrashScope::~ThreadCrashScope() {
  if (state_ == nullptr) {
    return;
  }
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  alt_stacks().give_back(state_);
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

}  // namespace runner::platform
