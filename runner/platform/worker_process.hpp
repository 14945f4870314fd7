#pragma once
// Worker processes and crash reports: the operating-system side of running tests in a child
// process that may die. The parent starts the same executable again with three pipes (control
// to the worker, events and crash records from it); the worker arms crash reporting, after which
// a fatal signal (Windows: a fatal exception), a stack overflow or an exit of the process while a
// test runs writes one fixed-size CrashRecord to the crash pipe before the process ends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/base/result.hpp"
#include "runner/base/time.hpp"
#include "runner/platform/platform.hpp"
#include "runner/platform/shared_memory.hpp"

namespace runner::platform {

// How a child process ended.
struct ProcessEnd {
  enum class Kind { exited, signalled };
  Kind kind = Kind::exited;
  // The exit status (Windows: the process's exit code, an exception code for a crash), or the
  // signal number.
  std::uint32_t code = 0;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Waits until the process has ended. Called at most once.
  virtual IoResult<ProcessEnd> wait() = 0;
  // Ends the process at once, with every process it started that stayed beside it (POSIX: its
  // process group; Windows: its job); wait() still reaps it.
  virtual void kill() = 0;
  // Leaves the process to end by itself: it is reaped now when it has ended already, and from
  // here on neither waited for nor killed (the system reaps it once this process has ended).
  virtual void forget() = 0;
  // Asks the process (a worker) to send the stacks of its tests' threads; nothing where the
  // platform cannot ask.
  virtual void request_stacks() {}
};

// The pipe ends one side of a worker holds.
struct WorkerPipes {
  std::unique_ptr<File> control;  // parent writes, worker reads
  std::unique_ptr<File> events;   // worker writes, parent reads
  std::unique_ptr<File> crashes;  // worker writes crash records, parent reads
  // The parent's only: what the worker writes to its standard output and error, or nothing
  // where the worker writes to the parent's streams itself (Windows).
  std::unique_ptr<File> output;
  std::unique_ptr<File> errors;
  // Where the worker's tests write what they print and the parent reads it, mapped on both
  // sides; nothing when none could be made (the output then comes through the events pipe).
  std::shared_ptr<SharedMemory> region;
};

struct StartedWorker {
  std::unique_ptr<ChildProcess> process;
  WorkerPipes pipes;
};

// Starts this executable again with the arguments (the program path first, passed on as the
// worker's own first argument) and the environment of this process, plus the variable set to a
// text that worker_pipes() turns back into the worker's ends of the pipes. Standard input is
// inherited; standard output and error are pipes to the parent where the platform can wait on
// them (POSIX: WorkerPipes::output and errors) and streams_to_parent asks for it, else inherited.
// A forked worker's always are, and restore_standard_streams() gives it the parent's. Errors: the
// operating system's, from creating the pipes or the process.
IoResult<StartedWorker> start_worker(const std::vector<std::string>& arguments,
                                     std::string_view variable, bool streams_to_parent = true);

// In a forked worker: standard output and error become the parent's own again (a run without
// capture, where the tests write to them directly). Does nothing elsewhere.
void restore_standard_streams();

// A forked worker starts on the processors of its parent but the parent's own, so that its set-up
// runs beside the parent's rather than in turns with it on one processor. Once its job is in (the
// parent moved it before writing the job), the worker calls this and has all of its parent's
// processors again, as its tests must.
void take_parent_processors();

// Whether fork_worker() may be used now: on POSIX while the process runs no other thread (Linux:
// one entry in /proc/self/task); never on Windows.
bool can_fork_workers();

// Starts a worker as a copy of this process (fork without exec): the copy runs worker_main with
// its ends of the pipes and must end through exit_now(). Call it only while this process runs no
// other thread, with the standard streams flushed. Errors: the operating system's.
IoResult<StartedWorker> fork_worker(const std::function<void(WorkerPipes)>& worker_main);

// In the worker: the pipe ends the variable's value names, no longer inherited by processes the
// worker starts. Nothing when the value is not one start_worker() wrote.
std::optional<WorkerPipes> worker_pipes(std::string_view value);

// In a worker, once it holds its pipes: the worker ends with its parent. A parent that has died
// already (its end of the control pipe is closed) ends the worker here; one that dies later ends
// it through the system (Linux: a parent-death signal; Windows: the job the parent holds), and
// with it every process its tests started that stayed in its process group. A process that a
// test forks is no worker: in it the crash reports are disarmed, the pipes closed, and
// in_forked_child() says so.
void end_with_parent(const WorkerPipes& pipes);

// Whether this process is a copy that a test made of its worker (see end_with_parent()).
bool in_forked_child();

// What wait_for_worker() saw; several may hold at once.
struct WorkerWait {
  bool readable = false;  // the events pipe has bytes to read, or is closed at the other end
  bool ended = false;     // the worker process has ended (it is not reaped)
  bool streams = false;   // the output or errors pipe has bytes, or is closed
};

// In the parent: waits until the worker's events pipe (or one of its stream pipes that is still
// held) is readable or the worker has ended, whichever comes first, so that a process holding a
// pipe open delays nothing. Returns with none when a signal interrupted the wait, or when the
// limit (if given) passed first. Where the platform cannot wait on them together (Windows), says
// readable at once without a limit, and with one waits for the events pipe alone.
WorkerWait wait_for_worker(const WorkerPipes& pipes, const ChildProcess& process,
                           std::optional<Nanos> limit = std::nullopt);

// Reads what the pipe holds now, without waiting: 0 when it holds nothing; at its end, the
// error broken_pipe.
IoResult<std::size_t> read_ready(File& pipe, char* buffer, std::size_t size);

// In the parent, for the rest of the process: SIGINT, SIGTERM and SIGHUP (Windows: Ctrl-C,
// Ctrl-Break and closing the console) no longer end the process. The first one ends the worker
// that runs (kill()) and is kept for run_interrupt(); a second one ends this process at once
// (POSIX: by the signal; Windows: with status 128 plus its number).
void arm_run_interrupts();

// The signal that interrupted the run (the first), or nothing.
std::optional<int> run_interrupt();

// What a crash record says.
struct CrashRecord {
  enum class Kind : std::uint32_t { signal = 1, exception = 2, exit = 3 };
  Kind kind = Kind::signal;
  std::uint64_t tag = 0;        // the crashing thread's crash tag (0: no test)
  std::uint64_t thread_id = 0;  // the operating system's id of the crashing thread
  std::uint32_t code = 0;       // signal number or exception code; 0 for an exit
  bool stack_overflow = false;
};
constexpr std::size_t crash_record_size = 32;
// The record in the bytes a worker wrote, or nothing when they are not one.
std::optional<CrashRecord> decode_crash_record(std::string_view bytes);

// Arms crash reporting for the rest of the process: handlers for the fatal signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) on an alternate stack, and for exit() and quick_exit(), that
// write one record to the crashes pipe of worker_pipes() (the first crash only) and let the
// process end as it would have. The calling thread gets its alternate stack here; other threads
// through ThreadCrashScope.
void arm_crash_reports(const File& crashes);

// Ends crash reporting for the rest of the process: a crash from here on writes no record, and
// the crashes pipe may be closed.
void disarm_crash_reports();

// In the parent: waits up to the pause without reading the events pipe, so that what the worker
// writes there meanwhile wakes nobody. Returns early when the crashes pipe holds a record or is
// closed (the worker has ended, or disarmed its crash reports and closed it). Returns whether the
// whole pause passed: false once the crashes pipe has something to say, and at once where the
// platform cannot wait on it alone (Windows).
bool pause_while_quiet(const File& crashes, Nanos pause);

// Waits until the file (a pipe) has bytes to read or has been closed at its other end, polling
// without sleeping (but yielding the processor) for at most the limit; returns whether it has.
// For a message due within microseconds.
bool spin_until_readable(const File& file, Nanos limit);

// Marks what the calling thread runs, for its crash record (0: nothing of a test).
void set_thread_crash_tag(std::uint64_t tag);
std::uint64_t thread_crash_tag();

// While it lives, the calling thread can report its own stack overflow: it has an alternate
// signal stack (Windows: a stack guarantee for the handler). Does nothing while crash reports are
// not armed.
class ThreadCrashScope {
 public:
  ThreadCrashScope();
  ~ThreadCrashScope();
  ThreadCrashScope(const ThreadCrashScope&) = delete;
  ThreadCrashScope& operator=(const ThreadCrashScope&) = delete;

 private:
  void* state_ = nullptr;
};

// The name of a signal ("SIGSEGV"), or nothing for one the runner does not name.
std::optional<std::string_view> signal_name(std::uint32_t signal);
// A short description of a Windows exception code ("access violation"), or nothing.
std::optional<std::string_view> exception_name(std::uint32_t code);
// Whether a process's exit code is that of an exception which ended it (Windows: an NTSTATUS of
// error severity, 0xC0000000 and above, the codes of RaiseException included). POSIX: never.
bool is_exception_code(std::uint32_t code);

}  // namespace runner::platform
