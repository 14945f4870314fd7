#include "runner/supervise/supervisor.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "runner/execution/failure.hpp"
#include "runner/platform/thread_stacks.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/run/time_limits.hpp"
#include "runner/supervise/crash_attribution.hpp"
#include "runner/supervise/test_stops.hpp"
#include "runner/supervise/worker.hpp"
#include "runner/supervise/worker_protocol.hpp"
#include "runner/supervise/worker_streams.hpp"
#include "runner/system/std_streams.hpp"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

// While the worker's events come in small batches, the parent reads them once per pause instead
// of waking for each: a write to a pipe that nobody waits on costs the worker much less, and the
// bytes are in the pipe, safe from a crash, either way. A crash or the worker's end cuts the
// pause short; a large read (a test printing a lot) is followed by the next read at once.
constexpr Nanos kEventsPause = std::chrono::milliseconds(1);
constexpr std::size_t kSmallRead = std::size_t{16} * 1024;
// Once every test of a job has its result, the worker's end is due within microseconds: the
// parent polls for it this long before it sleeps, since a sleeping process on a machine whose idle
// processors doze wakes much later, and the report's end waits for it.
constexpr Nanos kEndSpin = std::chrono::microseconds(250);
// Starting a process can fail for a moment (the process limit, memory, a busy Wine server): the
// start is tried again after each of these waits before the run gives up.
// A worker asked for its stacks has its test threads answer within 2 s; after a little more it is
// killed without them.
constexpr Nanos kStacksWait = std::chrono::milliseconds(2500);
constexpr std::array<Nanos, 3> kStartRetryWaits{
    std::chrono::milliseconds(10), std::chrono::milliseconds(50), std::chrono::milliseconds(200)};

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

std::string signal_text(std::uint32_t signal) {
  std::string text = "signal " + std::to_string(signal);
  if (const auto name = platform::signal_name(signal)) {
    text += " (" + std::string(*name) + ")";
  }
  return text;
}

std::string exception_text(std::uint32_t code) {
  std::string text = "exception " + hex(code);
  if (const auto name = platform::exception_name(code)) {
    text += " (" + std::string(*name) + ")";
  }
  return text;
}

// What ended the worker, in words.
std::string what_happened(const std::optional<platform::CrashRecord>& record,
                          const platform::ProcessEnd& end) {
  using Kind = platform::CrashRecord::Kind;
  if (record && record->kind != Kind::exit) {
    std::string cause =
        record->kind == Kind::signal ? signal_text(record->code) : exception_text(record->code);
    if (!record->stack_overflow) {
      return cause;
    }
    return record->kind == Kind::signal ? "stack overflow, " + cause
                                        : "stack overflow (exception " + hex(record->code) + ")";
  }
  if (end.kind == platform::ProcessEnd::Kind::signalled) {
    return signal_text(end.code);
  }
  if (!record && (platform::exception_name(end.code) || platform::is_exception_code(end.code))) {
    return exception_text(end.code);
  }
  return "the process exited with status " + std::to_string(end.code);
}

// Whether the text is in the output, also across the boundary of two pieces.
bool holds(const CapturedOutput& output, std::string_view text) {
  // Megabytes of output are searched at a fraction of the cost of a plain find.
  const std::boyer_moore_horspool_searcher searcher(text.begin(), text.end());
  std::string_view previous;
  for (const std::string& piece : output.pieces()) {
    if (std::search(piece.begin(), piece.end(), searcher) != piece.end()) {
      return true;
    }
    if (!previous.empty()) {
      const std::size_t reach = text.size() - 1;
      std::string seam(previous.substr(previous.size() - std::min(previous.size(), reach)));
      seam.append(piece, 0, std::min(piece.size(), reach));
      if (seam.find(text) != std::string::npos) {
        return true;
      }
    }
    previous = piece;
  }
  return false;
}

// What one test of the run has been through so far.
struct TestState {
  const TestDescriptor* desc = nullptr;
  bool started = false;   // its start has been reported
  bool noticed = false;   // its long-running notice has been reported
  bool finished = false;  // its result has been reported, or fail-fast abandoned it
  Clock::time_point start_time;
  CapturedOutput output;       // what it printed in the current worker, as far as the parent knows
  SanitizerFinding sanitizer;  // in the current worker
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
  // No other test runs or is reported (a fail-fast stop), nor benchmark (an interrupt).
  void abandon_tests(bool benchmarks_too = false);
  // The workers that said they were done end now, with whatever their tests left running: the
  // report has ended meanwhile, and most have exited by now.
  void end_workers() {
    for (const auto& process : ended_) {
      process->kill();
      process->forget();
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
  std::vector<std::unique_ptr<platform::ChildProcess>> ended_;  // said done, not waited for
  std::vector<TestState> states_;
  std::vector<std::uint64_t> remaining_;  // not finished when the last worker started
  std::uint64_t test_count_ = 0;          // ids below are tests, the others benchmarks
  bool fail_fast_ = false;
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
  void saw_output(const CapturedOutput& output) {
    note_reported_ = note_reported_ || holds(output, backtrace_note());
  }
};

void Supervisor::finished(std::uint64_t id) {
  states_[id].finished = true;
}

void Supervisor::abandon_tests(bool benchmarks_too) {
  const std::size_t end = benchmarks_too ? states_.size() : test_count_;
  for (std::size_t id = 0; id < end; ++id) {
    states_[id].finished = true;
  }
  suspects_.clear();  // the run fails, or was interrupted, anyway
}

IoResult<void> Supervisor::handle(Message message, ScheduleEvents& events, WorkerRun& run,
                                  platform::File& control) {
  const auto known = [this](std::uint64_t id) { return id < states_.size(); };
  const auto is_running = [&run](std::uint64_t id) {
    return std::find(run.running.begin(), run.running.end(), id) != run.running.end();
  };
  switch (message.kind) {
    case MessageKind::start: {
      if (!known(message.id)) {
        break;
      }
      TestState& state = states_[message.id];
      if (!state.started) {
        state.started = true;
        state.start_time = Clock::now();
        DORVANE_TRY(events.test_starting(message.id, *state.desc));
      } else {
        DORVANE_TRY(events.test_rerun(message.id));
      }
      deadlines_.started(message.id, *state.desc, Clock::now());
      state.output.clear();
      state.sanitizer = {};
      run.running.push_back(message.id);
      run.ran.push_back(message.id);
      run.progress = true;
      if (!settings_.capture) {
        (void)control.write_all(encode_event(MessageKind::ack));
      }
      break;
    }
    case MessageKind::long_running:
      if (known(message.id) && is_running(message.id) && !states_[message.id].noticed) {
        states_[message.id].noticed = true;
        DORVANE_TRY(events.test_long_running(message.id, *states_[message.id].desc));
      }
      break;
    case MessageKind::output:
      if (known(message.id) && is_running(message.id)) {
        states_[message.id].output.append(std::move(message.bytes));
      }
      break;
    case MessageKind::result: {
      if (!known(message.id) || !is_running(message.id)) {
        break;
      }
      run.running.erase(std::find(run.running.begin(), run.running.end(), message.id));
      deadlines_.finished(message.id);
      run.progress = true;
      ++run.results;
      finished(message.id);
      TestState& state = states_[message.id];
      // What the test printed came as it was printed.
      CapturedOutput output = std::exchange(state.output, CapturedOutput());
      output.append(std::move(message.bytes));
      if (state.sanitizer.found()) {
        // The run went on after the report (an error the sanitizer recovers from): the test
        // fails with it all the same.
        message.outcome = TestOutcome::failed();
        output.append(state.sanitizer.output_end(state.desc->name));
      }
      const bool stop = fail_fast_ && message.id < test_count_ && message.outcome.is_failure();
      saw_output(output);
      note_reported_ = note_reported_ || message.notice_written;
      DORVANE_TRY(
          events.test_finished(FinishedTest{message.id, *state.desc, std::move(message.outcome),
                                            message.exec_time, std::move(output)}));
      if (stop) {
        // As in this process: the other tests are abandoned, the benchmarks still run. The
        // worker does the same on its side.
        abandon_tests();
        std::erase_if(run.running, [this](std::uint64_t id) { return id < test_count_; });
        run.stopped = true;
      }
      break;
    }
    case MessageKind::done:
      run.done = true;
      break;
    case MessageKind::fatal:
      run.fatal = true;
      break;
    case MessageKind::stack:
      if (known(message.id)) {
        run.stacks.add(message, states_[message.id].desc->name);
      }
      break;
    case MessageKind::stacks_end:
      run.stacks.complete = true;
      break;
    case MessageKind::sanitizer: {
      // From a thread of no test: the test running alone, else the run's.
      std::optional<std::uint64_t> owner;
      if (message.has_test && known(message.id) && is_running(message.id)) {
        owner = message.id;
      } else if (!message.has_test && run.running.size() == 1) {
        owner = run.running.front();
      }
      if (!owner) {
        // Leaks at the worker's end, or a report from a thread of no test beside several: the
        // run fails, naming the tests that ran in the worker.
        lost_crash_ = true;
        std::vector<std::string_view> ran;
        for (const std::uint64_t id : run.ran) {
          ran.push_back(states_[id].desc->name);
        }
        (void)stream_flush(StdStream::out);
        (void)stream_write(StdStream::err, unowned_report(message, ran));
        break;
      }
      states_[*owner].sanitizer.add(message);
      break;
    }
    case MessageKind::job:
    case MessageKind::ack:
      break;
  }
  return {};
}

bool Supervisor::time_limit_passed(WorkerRun& run) {
  run.expired = deadlines_.take_expired(Clock::now());
  return !run.expired.empty();
}

IoResult<void> Supervisor::take_stacks(platform::StartedWorker& worker, MessageReader& reader,
                                       std::string& buffer, ScheduleEvents& events,
                                       WorkerRun& run) {
  return request_worker_stacks(
      worker, reader, buffer, limits_.stack_wait(run.expired, kStacksWait),
      [&](Message message) {
        return handle(std::move(message), events, run, *worker.pipes.control);
      },
      [&run] { return run.stacks.complete || run.done; });
}

IoResult<void> Supervisor::report_timed_out(ScheduleEvents& events, WorkerRun& run) {
  bool run_over = false;
  for (const Expiry& expiry : run.expired) {
    TestState& state = states_[expiry.id];
    if (state.finished) {
      continue;  // its result came in meanwhile
    }
    run_over = run_over || expiry.at_run_end;
    CapturedOutput output = std::move(state.output);
    output.append(stopped_test_end(expiry.id, state.desc->name, expiry, run.stacks));
    saw_output(output);
    state.output.clear();
    finished(expiry.id);
    std::optional<Nanos> exec_time;
    if (settings_.timed) {
      exec_time = expiry.after;
    }
    const bool stop = fail_fast_ && expiry.id < test_count_;
    DORVANE_TRY(events.test_finished(
        FinishedTest{expiry.id, *state.desc, TestOutcome::failed(), exec_time, std::move(output)}));
    streams_.release();
    if (stop) {
      abandon_tests();
    }
  }
  if (run_over) {
    // The time of the whole run is up: the tests not yet run are not started.
    abandon_tests(true);
  }
  return {};
}

platform::StartedWorker Supervisor::start_worker() {
  if (auto ahead = settings_.ahead.take()) {
    return std::move(*ahead);
  }
  // A copy of this process where the system can make one safely (no other thread runs here),
  // else this executable started again.
  const auto try_start = [this]() -> IoResult<platform::StartedWorker> {
    if (settings_.start_worker) {
      return settings_.start_worker();
    }
    if (platform::can_fork_workers()) {
      return fork_worker(settings_.table);
    }
    // Without capture the tests write to the streams themselves, as in one process.
    return platform::start_worker(settings_.process_arguments, kWorkerVariable, settings_.capture);
  };
  IoResult<platform::StartedWorker> started = try_start();
  for (const Nanos wait : kStartRetryWaits) {
    if (started) {
      break;
    }
    std::this_thread::sleep_for(wait);
    started = try_start();
  }
  if (!started) {
    raise_failure("failed to start a worker process to run the tests: " +
                  started.error().message());
  }
  return std::move(*started);
}

IoResult<void> Supervisor::run_worker(const Job& job, ScheduleEvents& events, WorkerRun& run) {
  platform::StartedWorker worker = start_worker();
  deadlines_ = DeadlineTracker(limits_);
  // A worker that is gone already shows as the end of its events.
  (void)worker.pipes.control->write_all(encode_job(job));

  MessageReader reader;
  // Grown up to a megabyte while reads fill it (a test printing a lot).
  std::string buffer(std::size_t{64} * 1024, '\0');
  // Without capture the worker waits for each start to be acknowledged: no pauses then.
  bool pausing = settings_.capture;
  bool end_due = false;
  // A fail-fast stop ends the job unless benchmarks follow.
  const bool measures = std::any_of(job.ids.begin(), job.ids.end(),
                                    [this](std::uint64_t id) { return id >= test_count_; });
  for (;;) {
    if (end_due) {
      (void)platform::spin_until_readable(*worker.pipes.events, kEndSpin);
    }
    // The worker's end counts, not its pipe's: a process a test started may hold the pipe.
    const std::optional<Clock::time_point> deadline = deadlines_.next();
    const platform::WorkerWait seen = platform::wait_for_worker(
        worker.pipes, *worker.process,
        deadline ? std::optional<Nanos>(std::chrono::duration_cast<Nanos>(*deadline - Clock::now()))
                 : std::nullopt);
    // What the worker wrote to its streams before an event goes out before the event is
    // reported (without capture, a test's output before its result).
    read_streams(worker.pipes);
    streams_.release();
    if (!seen.readable) {
      if (seen.ended) {
        break;
      }
      if (deadline && time_limit_passed(run)) {
        DORVANE_TRY(take_stacks(worker, reader, buffer, events, run));
        worker.process->kill();
        break;
      }
      continue;  // its streams, or a signal
    }
    auto got = worker.pipes.events->read(buffer.data(), buffer.size());
    if (!got || *got == 0) {
      break;
    }
    reader.feed(std::string_view(buffer.data(), *got));
    if (*got == buffer.size() && buffer.size() < std::size_t{1024} * 1024) {
      buffer.resize(buffer.size() * 2);
    }
    while (auto message = reader.next()) {
      DORVANE_TRY(handle(std::move(*message), events, run, *worker.pipes.control));
    }
    streams_.release();
    if (reader.broken() || run.done) {
      break;
    }
    end_due = run.results == job.ids.size() || (run.stopped && !measures);
    if (pausing && !end_due && *got < kSmallRead) {
      pausing = platform::pause_while_quiet(*worker.pipes.crashes, kEventsPause);
    }
  }
  worker.pipes.control.reset();
  worker.pipes.events.reset();
  if (run.done) {
    // Its streams are flushed: what they hold is in the pipes.
    read_streams(worker.pipes);
    streams_.release();
    // Its streams are flushed and it is ending: the report ends without waiting for it.
    ended_.push_back(std::move(worker.process));
    return {};
  }
  auto end = worker.process->wait();
  if (end) {
    run.end = *end;
  }
  read_streams(worker.pipes);
  // The worker has ended: its records are in the pipe. The first names the crash; any later one
  // comes from the process's end.
  std::string records;
  for (;;) {
    auto got = platform::read_ready(*worker.pipes.crashes, buffer.data(), buffer.size());
    if (!got || *got == 0) {
      break;
    }
    records.append(buffer.data(), *got);
  }
  run.record = platform::decode_crash_record(
      std::string_view(records).substr(0, platform::crash_record_size));
  return {};
}

IoResult<void> Supervisor::execute(const RunPlan& plan, ScheduleEvents& events) {
  test_count_ = plan.test_ids.size();
  fail_fast_ = plan.test_schedule.fail_fast;
  limits_ = plan.test_schedule.limits.value_or(TimeLimits{});
  watch_stacks_ = limits_.apply_to(plan.tests) || limits_.apply_to(plan.benchmarks);
  deadlines_ = DeadlineTracker(limits_);
  states_.assign(test_count_ + plan.benchmarks.size(), TestState{});
  for (std::size_t i = 0; i < plan.tests.size(); ++i) {
    states_[plan.test_ids[i]].desc = &plan.tests[i];
    remaining_.push_back(plan.test_ids[i]);
  }
  for (std::size_t i = 0; i < plan.benchmarks.size(); ++i) {
    states_[test_count_ + i].desc = &plan.benchmarks[i];
    remaining_.push_back(test_count_ + i);
  }

  platform::arm_run_interrupts();
  std::uint64_t one_at_a_time = 0;
  for (bool first = true;; first = false) {
    // The tests that were running when a worker died come first: they were started first.
    std::erase_if(remaining_, [this](std::uint64_t id) { return states_[id].finished; });
    check_suspects();
    if (remaining_.empty() || platform::run_interrupt() || deadlines_.run_over(Clock::now())) {
      break;
    }
    Job job;
    job.arguments = settings_.arguments;
    job.thread_count = plan.test_schedule.thread_count;
    job.fail_fast = plan.test_schedule.fail_fast;
    job.long_running_interval = plan.test_schedule.long_running_interval;
    job.one_at_a_time = one_at_a_time;
    job.ids = remaining_;
    NamesHash names;
    for (const std::uint64_t id : job.ids) {
      names.add(states_[id].desc->name);
    }
    job.names_hash = names.value();
    job.notice_written = note_reported_;
    job.watch_stacks = watch_stacks_;
    if (!first) {
      DORVANE_TRY(events.worker_replaced());
    }
    WorkerRun run;
    DORVANE_TRY(run_worker(job, events, run));
    if (run.fatal) {
      // A fatal failure on the worker's own thread, whose notice is on standard error: the end
      // of the run, as in this process.
      end_workers();
      streams_.release_all();
      finish_process(101);
    }
    if (const auto signal = platform::run_interrupt()) {
      DORVANE_TRY(report_interrupted(*signal, events, run));
      break;
    }
    if (!run.expired.empty()) {
      // Stopped for a time limit: as after a crash, the others run again in a new worker.
      one_at_a_time = 0;
      DORVANE_TRY(report_timed_out(events, run));
      continue;
    }
    if (run.done) {
      break;
    }

    CrashBlame blame = blame_crash(run.record, run.running);
    if (blame.kind == CrashBlame::Kind::finished_test && blame.id >= states_.size()) {
      blame = blame_crash(std::nullopt, run.running);  // a record that names no test of the run
    }
    // A sanitizer's report names its test before the sanitizer ends the worker.
    for (const std::uint64_t id : run.running) {
      if (blame.kind != CrashBlame::Kind::test && states_[id].sanitizer.found()) {
        blame = CrashBlame{CrashBlame::Kind::test, id};
      }
    }
    one_at_a_time = 0;
    if (blame.kind == CrashBlame::Kind::test) {
      const std::uint64_t culprit = blame.id;
      if (std::find(suspects_.begin(), suspects_.end(), culprit) != suspects_.end()) {
        suspects_.clear();  // the crash is found
      }
      TestState& state = states_[culprit];
      std::optional<Nanos> exec_time;
      if (settings_.timed) {
        exec_time = std::chrono::duration_cast<Nanos>(Clock::now() - state.start_time);
      }
      CapturedOutput output = std::move(state.output);
      output.append(state.sanitizer.found() ? state.sanitizer.output_end(state.desc->name)
                                            : crash_notice(state.desc->name, run.record, run.end));
      saw_output(output);
      state.output.clear();
      finished(culprit);
      const bool stop = fail_fast_ && culprit < test_count_ && !state.desc->expect_crash;
      // A test that expects its crash passes by it.
      TestOutcome outcome = state.desc->expect_crash ? TestOutcome::ok() : TestOutcome::failed();
      DORVANE_TRY(events.test_finished(
          FinishedTest{culprit, *state.desc, std::move(outcome), exec_time, std::move(output)}));
      streams_.release();
      if (stop) {
        abandon_tests();
      }
    } else if (blame.kind == CrashBlame::Kind::one_of_several) {
      // Which of them crashed is not known: they run again, one at a time, first.
      one_at_a_time = run.running.size();
      if (suspects_.empty()) {
        suspects_ = run.running;
        suspects_end_ = what_happened(run.record, run.end);
      }
    } else if (blame.kind == CrashBlame::Kind::finished_test) {
      // A thread that a finished test left running ended the worker: that test is reported
      // already, so the crash fails the run instead; the tests still running run again.
      lost_crash_ = true;
      const TestState& state = states_[blame.id];
      (void)stream_flush(StdStream::out);
      (void)stream_write(StdStream::err, "error: test '" + std::string(state.desc->name) +
                                             "' crashed after its result: " +
                                             what_happened(run.record, run.end) + "\n");
    } else if (!run.progress) {
      streams_.release_all();
      raise_failure("the worker process ended before it ran a test: " +
                    what_happened(run.record, run.end));
    }
  }
  check_suspects();
  streams_.release();
  return {};
}

void Supervisor::check_suspects() {
  if (suspects_.empty() || !std::all_of(suspects_.begin(), suspects_.end(),
                                        [this](auto id) { return states_[id].finished; })) {
    return;
  }
  // Each ran again alone and none crashed: the crash that ended their worker is still a failure
  // of the run.
  lost_crash_ = true;
  (void)stream_flush(StdStream::out);
  (void)stream_write(StdStream::err, "error: a worker process ended while several tests ran (" +
                                         suspects_end_ +
                                         "); none of them crashed when run again alone\n");
  suspects_.clear();
}

IoResult<void> Supervisor::report_interrupted(int signal, ScheduleEvents& events,
                                              const WorkerRun& run) {
  interrupted_ = signal;
  std::vector<std::uint64_t> running = run.running;
  abandon_tests(true);
  for (const std::uint64_t id : running) {
    TestState& state = states_[id];
    std::optional<Nanos> exec_time;
    if (settings_.timed) {
      exec_time = std::chrono::duration_cast<Nanos>(Clock::now() - state.start_time);
    }
    CapturedOutput output = std::move(state.output);
    output.append("\ntest '" + std::string(state.desc->name) +
                  "' interrupted: " + signal_text(static_cast<std::uint32_t>(signal)) + "\n");
    DORVANE_TRY(events.test_finished(
        FinishedTest{id, *state.desc, TestOutcome::failed(), exec_time, std::move(output)}));
  }
  return {};
}

}  // namespace

IoResult<platform::StartedWorker> fork_worker(std::span<const TestDescriptor> table) {
  (void)stream_flush(StdStream::out);
  std::fflush(nullptr);
  return platform::fork_worker(
      [table](platform::WorkerPipes pipes) { runner::run_worker(table, std::move(pipes)); });
}

WorkerAhead WorkerAhead::start(std::span<const TestDescriptor> table) {
  WorkerAhead ahead;
  if (platform::can_fork_workers()) {
    if (auto started = fork_worker(table)) {
      ahead.worker_ = std::move(*started);
    }
  }
  return ahead;
}

std::optional<platform::StartedWorker> WorkerAhead::take() {
  std::optional<platform::StartedWorker> worker = std::move(worker_);
  worker_.reset();
  return worker;
}

WorkerAhead::WorkerAhead(WorkerAhead&& other) noexcept : worker_(other.take()) {}

WorkerAhead& WorkerAhead::operator=(WorkerAhead&& other) noexcept {
  if (this != &other) {
    dismiss();
    worker_ = other.take();
  }
  return *this;
}

WorkerAhead::~WorkerAhead() {
  dismiss();
}

void WorkerAhead::dismiss() {
  if (worker_) {
    worker_->pipes = {};
    worker_->process->forget();
    worker_.reset();
  }
}

std::string crash_notice(std::string_view test_name,
                         const std::optional<platform::CrashRecord>& record,
                         const platform::ProcessEnd& end) {
  return "\ntest '" + std::string(test_name) + "' crashed: " + what_happened(record, end) + "\n";
}

std::unique_ptr<TestExecutor> make_supervisor(SupervisorSettings settings) {
  return std::make_unique<Supervisor>(std::move(settings));
}

}  // namespace runner
