#pragma once
// The supervisor's inside, shared by its two halves: the event loop over one worker
// (supervisor_loop.cpp) and the bookkeeping of the run's results, crashes and interrupts
// (supervisor.cpp).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/execution/capture.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/run/run_phases.hpp"
#include "runner/run/time_limits.hpp"
#include "runner/supervise/output_region.hpp"
#include "runner/supervise/supervisor.hpp"
#include "runner/supervise/test_stops.hpp"
#include "runner/supervise/worker_protocol.hpp"
#include "runner/supervise/worker_streams.hpp"

namespace runner::supervision {

using Clock = std::chrono::steady_clock;

// What one test of the run has been through so far: kept for every test, so it stays small.
struct TestState {
  const TestDescriptor* desc = nullptr;
  bool started = false;   // its start has been reported
  bool noticed = false;   // its long-running notice has been reported
  bool finished = false;  // its result has been reported, or fail-fast abandoned it
};

// What a test started in the current worker has done there: kept only from its start there to
// its result (or until the next worker starts), so a run holds as many as run at once.
struct RunningTest {
  std::uint64_t id = 0;
  Clock::time_point start_time;
  CapturedOutput output;            // what came through the pipe of what it printed
  SanitizerFinding sanitizer;       // what a sanitizer reported of it
  std::vector<OutputBlock> blocks;  // those of the worker's output region its output is in
  CheckedOutput checked;            // what reading its blocks ahead found (--show-output)
};

class Supervisor final : public TestExecutor {
 public:
  explicit Supervisor(SupervisorSettings settings)
      : settings_(std::move(settings)), streams_(settings_.capture) {}
  ~Supervisor() override {
    end_workers();
    streams_.release_all();
  }
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  IoResult<void> execute(const RunPlan& plan, ScheduleEvents& events) override;
  std::optional<int> interrupted_by() const override { return interrupted_; }
  bool failed_outside_tests() const override { return lost_crash_; }

 private:
  struct WorkerRun {
    std::vector<std::uint64_t> running;  // started in this worker, in start order, no result
    std::vector<std::uint64_t> ran;      // started in this worker
    bool done = false;
    bool fatal = false;
    bool progress = false;  // a test started or finished
    std::size_t results = 0;
    bool stopped = false;  // fail-fast ended the job
    std::optional<platform::CrashRecord> record;
    platform::ProcessEnd end;
    std::vector<Expiry> expired;  // time limits that passed: the worker was killed for them
    WorkerStacks stacks;
  };

  platform::StartedWorker start_worker();
  IoResult<void> run_worker(const Job& job, ScheduleEvents& events, WorkerRun& run);
  // Whether a running test's time limit has passed: the tests whose limit passed are then in
  // the run.
  bool time_limit_passed(WorkerRun& run);
  // Asks the worker for its tests' stacks and reads its events until they are all in, the
  // worker has ended, or the wait is over.
  IoResult<void> take_stacks(platform::StartedWorker& worker, MessageReader& reader,
                             std::string& buffer, ScheduleEvents& events, WorkerRun& run);
  // Reports the tests whose time limit passed, with their stacks; the others that were running
  // run again in a new worker, unless the run's end has come.
  IoResult<void> report_timed_out(ScheduleEvents& events, WorkerRun& run);
  IoResult<void> handle(Message message, ScheduleEvents& events, WorkerRun& run,
                        platform::File& control);
  void finished(std::uint64_t id);
  // The state of a test started in the current worker; made empty when there is none yet.
  RunningTest& running_test(std::uint64_t id);
  // The same, or nullptr when the test has none.
  RunningTest* find_running(std::uint64_t id);
  // Gives up the test's state in the current worker, its output moved out first: the bytes in
  // its blocks of the region when they are to be read (the region's first, then what came
  // through the pipe).
  CapturedOutput take_output(std::uint64_t id, bool from_region = true);
  // No other test runs or is reported (a fail-fast stop), nor benchmark (an interrupt).
  void abandon_tests(bool benchmarks_too = false);
  // The workers that said they were done end now, with whatever their tests left running: the
  // report has ended meanwhile, and most have exited by now.
  void end_workers() {
    for (EndedWorker& ended : ended_) {
      // This side's view of the region goes first: the worker, which still maps it, frees its
      // memory as it ends.
      ended.region.reset();
      ended.control.reset();
      ended.process->kill();
      ended.process->forget();
    }
    ended_.clear();
  }
  void check_suspects();
  void read_streams(platform::WorkerPipes& pipes) {
    streams_.read(pipes.output, StdStream::out);
    streams_.read(pipes.errors, StdStream::err);
  }
  IoResult<void> report_interrupted(int signal, ScheduleEvents& events, const WorkerRun& run);

  SupervisorSettings settings_;
  WorkerStreams streams_;
  // A worker that said it was done, not waited for: it waits for its control pipe to close.
  struct EndedWorker {
    std::unique_ptr<platform::ChildProcess> process;
    std::unique_ptr<platform::File> control;
    std::shared_ptr<platform::SharedMemory> region;
  };
  std::vector<EndedWorker> ended_;
  // The current worker's output region; nothing without one.
  std::shared_ptr<platform::SharedMemory> region_;
  std::vector<TestState> states_;
  std::vector<RunningTest> running_;      // started in the current worker, not yet reported
  std::vector<std::uint64_t> remaining_;  // not finished when the last worker started
  std::uint64_t test_count_ = 0;          // ids below are tests, the others benchmarks
  ScheduleSettings test_schedule_;        // the run's, as its plan says
  TimeLimits limits_;
  bool watch_stacks_ = false;
  DeadlineTracker deadlines_;       // of the current worker's tests
  std::optional<int> interrupted_;  // the signal that stopped the run
  // A worker died while several tests ran and none of them crashed again alone: the crash is
  // no test's, but the run fails.
  bool lost_crash_ = false;
  std::vector<std::uint64_t> suspects_;  // running again one at a time after such a death
  std::string suspects_end_;             // how that worker ended, in words
  // The backtrace note follows the first failure notice of a process only: once a reported
  // output holds it, later workers leave it out, as one process would.
  bool note_reported_ = false;
  void saw_output(const CapturedOutput& output);
};

// What ended the worker, in words.
std::string what_happened(const std::optional<platform::CrashRecord>& record,
                          const platform::ProcessEnd& end);

std::string signal_text(std::uint32_t signal);

}  // namespace runner::supervision
