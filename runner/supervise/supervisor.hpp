#pragma once
// The parent of a supervised run: it runs the tests of the run in worker processes and feeds
// their events to the run's report as if the tests had run in this process. When a worker dies,
// the test that crashed it fails with a notice saying what happened, the tests that were running
// beside it run again in a new worker (their start is not reported twice), and so do the tests
// not yet started. When the crash record does not name the test and several were running, they
// run again one at a time, which finds it.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runner/platform/worker_process.hpp"
#include "runner/run/driver.hpp"

namespace runner {

// A worker started ahead of the run, a copy of this process made while the command line is still
// being read, so that its start-up overlaps the parent's. Without a job it ends by itself once
// this holder is gone (its control pipe closes), and nobody waits for it.
class WorkerAhead {
 public:
  WorkerAhead() = default;
  WorkerAhead(WorkerAhead&& other) noexcept;
  WorkerAhead& operator=(WorkerAhead&& other) noexcept;
  WorkerAhead(const WorkerAhead&) = delete;
  WorkerAhead& operator=(const WorkerAhead&) = delete;
  ~WorkerAhead();

  // Starts one where this process may be copied now (no other thread runs); else holds none.
  static WorkerAhead start(std::span<const TestDescriptor> table);

  // The worker, once; nothing when none was started.
  std::optional<platform::StartedWorker> take();

 private:
  void dismiss();

  std::optional<platform::StartedWorker> worker_;
};

// A copy of this process that runs the table's tests as a worker, with the standard streams
// flushed first. Call only while no other thread runs here.
IoResult<platform::StartedWorker> fork_worker(std::span<const TestDescriptor> table);

struct SupervisorSettings {
  std::span<const TestDescriptor> table;       // what a forked worker runs
  std::vector<std::string> process_arguments;  // the worker's own command line
  bool capture = true;                         // off: each start waits for the parent
  bool timed = false;                          // execution times are measured (time thresholds)
  bool show_output = false;                    // the output of passing tests is reported
  WorkerAhead ahead;                           // the first worker, when one was started ahead
  // Starts each worker in place of a process (the supervisor's own tests give it scripted ones).
  std::function<IoResult<platform::StartedWorker>()> start_worker;
};

std::unique_ptr<TestExecutor> make_supervisor(SupervisorSettings settings);

// The notice a crashed test's output ends with, for the crash record when there is one and the
// way the worker ended.
std::string crash_notice(std::string_view test_name,
                         const std::optional<platform::CrashRecord>& record,
                         const platform::ProcessEnd& end);

}  // namespace runner
