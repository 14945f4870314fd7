// Worker processes on POSIX: posix_spawn of this executable or fork, pipes, waitpid and process
// descriptors, the worker's process group, and the waits for its events. Its end with the parent
// and the signals that interrupt a run are in signals.cpp, the crash reports in crash_signals.cpp.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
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

#include "runner/platform/posix/host.hpp"
#include "runner/platform/posix/system.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/platform/worker_record.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace runner::platform {

constinit std::atomic<pid_t> worker_group{0};

// Ends a worker's process group, and the worker itself should it have left the group.
void end_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

namespace {

// A forked worker's copies of the parent's standard output and error (-1: none).
int saved_streams[2] = {-1, -1};

class PosixChild final : public ChildProcess {
 public:
  // The worker leads a process group of its own (its pid); a descriptor that becomes readable
  // once it has ended lets the parent wait for the process rather than for its pipes.
  explicit PosixChild(pid_t pid) : pid_(pid), ended_fd_(open_process_descriptor(pid)) {
    worker_group.store(pid);
    if (run_interrupt()) {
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

  void request_stacks() override {
    if (!reaped_) {
      ::kill(pid_, stack_request_signal());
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

void close_pipe(const Pipe& pipe) {
  if (pipe.read >= 0) {
    ::close(pipe.read);
  }
  if (pipe.write >= 0) {
    ::close(pipe.write);
  }
}

IoResult<Pipe> make_pipe() {
  int ends[2];
  if (open_pipe(ends, O_CLOEXEC) != 0) {
    return last_os_error(errno);
  }
  // Never in the place of a closed standard stream.
  for (int& end : ends) {
    end = keep_off_standard_streams(end);
  }
  if (ends[0] < 0 || ends[1] < 0) {
    const int error = errno;
    close_pipe(Pipe{ends[0], ends[1]});
    return last_os_error(error);
  }
  return Pipe{ends[0], ends[1]};
}

// The pipes of a worker (control, events, crashes, and its standard output and error),
// close-on-exec; none left open when one cannot be made.
constexpr std::size_t kWorkerPipeCount = 5;
using PipeSet = std::array<Pipe, kWorkerPipeCount>;
IoResult<PipeSet> make_worker_pipes() {
  PipeSet pipes;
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
  // Room for a test that prints a lot: the worker waits for the parent once per megabyte
  // instead of once per 64 KiB (the system's limit may be lower; then it stays as it is).
  widen_pipe(pipes[1].write, 1 << 20);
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

// The parent's ends: the three pipes' and the read ends of the worker's standard streams.
WorkerPipes parent_pipes_of(const PipeSet& pipes) {
  WorkerPipes parent = pipes_of(pipes[0].write, pipes[1].read, pipes[2].read);
  parent.output = std::make_unique<DescriptorFile>(pipes[3].read);
  parent.errors = std::make_unique<DescriptorFile>(pipes[4].read);
  return parent;
}

void close_parent_ends(const PipeSet& pipes) {
  for (const int end :
       {pipes[0].write, pipes[1].read, pipes[2].read, pipes[3].read, pipes[4].read}) {
    ::close(end);
  }
}

std::optional<int> parse_descriptor(std::string_view text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

IoResult<StartedWorker> start_worker(const std::vector<std::string>& arguments,
                                     std::string_view variable, bool streams_to_parent) {
  auto made = make_worker_pipes();
  if (!made) {
    return made.error();
  }
  const PipeSet& pipes = *made;
  const int child_ends[3] = {pipes[0].read, pipes[1].write, pipes[2].write};
  std::shared_ptr<SharedMemory> region = make_output_region();
  const std::string prefix = std::string(variable) + "=";
  std::string assignment = prefix;
  assignment += std::to_string(child_ends[0]);
  for (const int end : {child_ends[1], child_ends[2]}) {
    assignment += ',';
    assignment += std::to_string(end);
  }
  if (region != nullptr) {
    assignment += ";";
    assignment += region->handle_text();
  }

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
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
  if (region != nullptr) {
    const auto end = static_cast<int>(region->handle());
    ::posix_spawn_file_actions_adddup2(&actions, end, end);
  }
  // What the worker writes to its standard streams goes to the parent, which places it between
  // the report's lines.
  if (streams_to_parent) {
    ::posix_spawn_file_actions_adddup2(&actions, pipes[3].write, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, pipes[4].write, STDERR_FILENO);
  }
  // The worker leads a process group of its own, which the processes its tests start join.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, own_executable_path(), &actions, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  for (const int end :
       {child_ends[0], child_ends[1], child_ends[2], pipes[3].write, pipes[4].write}) {
    ::close(end);
  }
  if (rc != 0) {
    close_parent_ends(pipes);
    return last_os_error(rc);
  }
  StartedWorker started{std::make_unique<PosixChild>(pid), parent_pipes_of(pipes)};
  started.pipes.region = std::move(region);
  if (!streams_to_parent) {
    started.pipes.output.reset();
    started.pipes.errors.reset();
  }
  return started;
}

// A copy made by fork has only the calling thread: it is safe when no other thread could hold a
// lock the copy needs.
bool can_fork_workers() {
  return only_thread_running();
}

IoResult<StartedWorker> fork_worker(const std::function<void(WorkerPipes)>& worker_main) {
  auto made = make_worker_pipes();
  if (!made) {
    return made.error();
  }
  const PipeSet& pipes = *made;
  // Made before the copy, so that both map it.
  std::shared_ptr<SharedMemory> region = make_output_region();
  const bool movable = note_parent_processors();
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
    close_parent_ends(pipes);
    saved_streams[0] = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    saved_streams[1] = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::dup2(pipes[3].write, STDOUT_FILENO);
    ::dup2(pipes[4].write, STDERR_FILENO);
    ::close(pipes[3].write);
    ::close(pipes[4].write);
    WorkerPipes own = pipes_of(pipes[0].read, pipes[1].write, pipes[2].write);
    own.region = std::move(region);
    worker_main(std::move(own));
    ::_exit(101);
  }
  ::setpgid(pid, pid);  // also here: the group exists before the parent may end it
  if (movable) {
    // The copy starts queued on this processor, where it would take turns with this process;
    // moved before it runs, its set-up runs beside the rest of the parent's. The copy takes the
    // parent's processors again once its job is in, which is written after this.
    move_child_off_this_processor(pid);
  }
  for (const int end :
       {pipes[0].read, pipes[1].write, pipes[2].write, pipes[3].write, pipes[4].write}) {
    ::close(end);
  }
  StartedWorker started{std::make_unique<PosixChild>(pid), parent_pipes_of(pipes)};
  started.pipes.region = std::move(region);
  return started;
}

std::optional<WorkerPipes> worker_pipes(std::string_view value) {
  const std::string_view region = take_region_field(value);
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
  WorkerPipes pipes = pipes_of(descriptors[0], descriptors[1], descriptors[2]);
  pipes.region = open_output_region(region);
  return pipes;
}

void restore_standard_streams() {
  for (int stream = 0; stream < 2; ++stream) {
    if (saved_streams[stream] >= 0) {
      ::dup2(saved_streams[stream], stream + 1);
      ::close(saved_streams[stream]);
      saved_streams[stream] = -1;
    }
  }
}

WorkerWait wait_for_worker(const WorkerPipes& pipes, const ChildProcess& process,
                           std::optional<Nanos> limit) {
  const auto* events = dynamic_cast<const DescriptorFile*>(pipes.events.get());
  const auto* child = dynamic_cast<const PosixChild*>(&process);
  if (events == nullptr) {
    return WorkerWait{true, false, false};
  }
  const auto descriptor = [](const std::unique_ptr<File>& file) {
    const auto* pipe = dynamic_cast<const DescriptorFile*>(file.get());
    return pipe != nullptr ? pipe->descriptor() : -1;
  };
  pollfd watched[4] = {{events->descriptor(), POLLIN, 0},
                       {child != nullptr ? child->ended_descriptor() : -1, POLLIN, 0},
                       {descriptor(pipes.output), POLLIN, 0},
                       {descriptor(pipes.errors), POLLIN, 0}};
  int timeout = -1;
  if (limit) {
    // In whole milliseconds, rounded up: the limit has passed when this returns with none.
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(std::max(*limit, Nanos(0)));
    timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(millis.count(), 1 << 30));
  }
  if (::poll(watched, 4, timeout) < 0) {
    return {};
  }
  return WorkerWait{watched[0].revents != 0, watched[1].revents != 0,
                    watched[2].revents != 0 || watched[3].revents != 0};
}

IoResult<std::size_t> read_ready(File& pipe, char* buffer, std::size_t size) {
  const auto* file = dynamic_cast<const DescriptorFile*>(&pipe);
  if (file != nullptr) {
    pollfd watched{file->descriptor(), POLLIN, 0};
    if (::poll(&watched, 1, 0) <= 0) {
      return std::size_t{0};
    }
  }
  // Another kind of file (the runner's own tests) is read as it is.
  auto got = pipe.read(buffer, size);
  if (got && *got == 0) {
    return std::make_error_code(std::errc::broken_pipe);  // its end
  }
  return got;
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
    ready = poll_for(&watched, 1, timeout);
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

}  // namespace runner::platform
