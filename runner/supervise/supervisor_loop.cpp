// The supervisor's event loop over one worker: starting it, handing it its job, and reading its
// events, streams and crash record until it ends or is stopped.

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "runner/execution/failure.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/run/time_limits.hpp"
#include "runner/supervise/output_region.hpp"
#include "runner/supervise/supervisor_state.hpp"
#include "runner/supervise/test_stops.hpp"
#include "runner/supervise/worker.hpp"
#include "runner/supervise/worker_protocol.hpp"
#include "runner/system/std_streams.hpp"

namespace runner::supervision {
namespace {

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
// The same for the worker's first event, due within a fraction of a millisecond of its job (a
// copy made ahead of the run polls for the job), and, once, for the next result after every test
// of the job has started: a run of one test, as a CTest entry is, waits for little else.
constexpr Nanos kFirstEventSpin = std::chrono::milliseconds(1);
// Starting a process can fail for a moment (the process limit, memory, a busy Wine server): the
// start is tried again after each of these waits before the run gives up.
// A worker asked for its stacks has its test threads answer within 2 s; after a little more it is
// killed without them.
constexpr Nanos kStacksWait = std::chrono::milliseconds(2500);
constexpr std::array<Nanos, 3> kStartRetryWaits{
    std::chrono::milliseconds(10), std::chrono::milliseconds(50), std::chrono::milliseconds(200)};

}  // namespace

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
        DORVANE_TRY(events.test_starting(message.id, *state.desc));
      } else {
        DORVANE_TRY(events.test_rerun(message.id));
      }
      RunningTest& test = running_test(message.id);
      test = RunningTest{message.id, Clock::now(), {}, {}, {}, {}};
      deadlines_.started(message.id, *state.desc, test.start_time);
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
        running_test(message.id).output.append(std::move(message.bytes));
      }
      break;
    case MessageKind::block:
      if (known(message.id) && is_running(message.id)) {
        RunningTest& test = running_test(message.id);
        if (settings_.show_output && region_ != nullptr && !test.blocks.empty()) {
          test.checked.add(read_ahead_block(*region_, test.blocks.back()));
        }
        test.blocks.push_back(message.block);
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
      const RunningTest* test = find_running(message.id);
      std::string sanitizer_end;
      if (test != nullptr && test->sanitizer.found()) {
        // The run went on after the report (an error the sanitizer recovers from): the test
        // fails with it all the same.
        message.outcome = TestOutcome::failed();
        sanitizer_end = test->sanitizer.output_end(state.desc->name);
      }
      // What the test printed came as it was printed.
      // Its output is read only when the worker lent its blocks, because it is reported.
      CapturedOutput output = take_output(message.id, message.output_lent);
      output.append(std::move(message.bytes));
      if (!sanitizer_end.empty()) {
        output.append(std::move(sanitizer_end));
      }
      const bool stop = failure_stops_tests(test_schedule_, message.id >= test_count_) &&
                        message.outcome.is_failure();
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
      running_test(*owner).sanitizer.add(message);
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
  region_ = worker.pipes.region;
  deadlines_ = DeadlineTracker(limits_);
  // A worker that is gone already shows as the end of its events.
  (void)worker.pipes.control->write_all(encode_job(job));

  MessageReader reader;
  // Grown up to a megabyte while reads fill it (a test printing a lot). It starts small: each
  // page is a fault, and quiet tests never fill more than a few.
  std::string buffer(kSmallRead, '\0');
  // Without capture the worker waits for each start to be acknowledged: no pauses then.
  bool pausing = settings_.capture;
  bool end_due = false;
  // A fail-fast stop ends the job unless benchmarks follow.
  const bool measures = !job.benchmarks.empty();
  const std::size_t job_size = job.tests.size() + job.benchmarks.size();
  bool first = true;
  bool spun_for_last = false;
  for (;;) {
    if (first) {
      (void)platform::spin_until_readable(*worker.pipes.events, kFirstEventSpin);
      first = false;
    } else if (end_due) {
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
    end_due = run.results == job_size || (run.stopped && !measures);
    if (pausing && !end_due && *got < kSmallRead) {
      const bool last_started = !spun_for_last && run.ran.size() == job_size;
      spun_for_last = spun_for_last || last_started;
      if (!last_started || !platform::spin_until_readable(*worker.pipes.events, kEndSpin)) {
        pausing = platform::pause_while_quiet(*worker.pipes.crashes, kEventsPause);
      }
    }
  }
  worker.pipes.events.reset();
  if (run.done) {
    // Its streams are flushed: what they hold is in the pipes.
    read_streams(worker.pipes);
    streams_.release();
    // Its streams are flushed and it is ending: the report ends without waiting for it. It keeps
    // the region until its control pipe closes, after this side has let the region go, so that
    // the system takes the region's memory back as the worker ends, not here.
    ended_.push_back(
        EndedWorker{std::move(worker.process), std::move(worker.pipes.control), region_});
    return {};
  }
  worker.pipes.control.reset();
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

}  // namespace runner::supervision
