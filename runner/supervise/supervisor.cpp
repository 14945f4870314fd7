#include "runner/supervise/supervisor.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "runner/execution/failure.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/run/time_limits.hpp"
#include "runner/supervise/crash_attribution.hpp"
#include "runner/supervise/output_region.hpp"
#include "runner/supervise/supervisor_state.hpp"
#include "runner/supervise/test_stops.hpp"
#include "runner/supervise/worker_protocol.hpp"
#include "runner/system/std_streams.hpp"

namespace runner {
namespace supervision {

void Supervisor::saw_output(const CapturedOutput& output) {
  // The start that take_output() found valid was searched for the note as it was read ahead.
  note_reported_ =
      note_reported_ || output_holds(output, backtrace_note(), output.valid_utf8_prefix());
}

void Supervisor::finished(std::uint64_t id) {
  states_[id].finished = true;
}

RunningTest* Supervisor::find_running(std::uint64_t id) {
  const auto found = std::find_if(running_.begin(), running_.end(),
                                  [id](const RunningTest& test) { return test.id == id; });
  return found != running_.end() ? &*found : nullptr;
}

RunningTest& Supervisor::running_test(std::uint64_t id) {
  if (RunningTest* found = find_running(id)) {
    return *found;
  }
  RunningTest& made = running_.emplace_back();
  made.id = id;
  return made;
}

CapturedOutput Supervisor::take_output(std::uint64_t id, bool from_region) {
  CapturedOutput output;
  if (RunningTest* found = find_running(id)) {
    if (from_region && region_ != nullptr && !found->blocks.empty()) {
      output = take_output_blocks(region_, found->blocks);
      output.set_valid_utf8_prefix(found->checked.size());
    }
    output.append(std::move(found->output));
    std::swap(*found, running_.back());
    running_.pop_back();
  }
  return output;
}

void Supervisor::abandon_tests(bool benchmarks_too) {
  const std::size_t end = benchmarks_too ? states_.size() : test_count_;
  for (std::size_t id = 0; id < end; ++id) {
    states_[id].finished = true;
  }
  suspects_.clear();  // the run fails, or was interrupted, anyway
}

IoResult<void> Supervisor::report_timed_out(ScheduleEvents& events, WorkerRun& run) {
  bool run_over = false;
  for (const Expiry& expiry : run.expired) {
    TestState& state = states_[expiry.id];
    if (state.finished) {
      continue;  // its result came in meanwhile
    }
    run_over = run_over || expiry.at_run_end;
    CapturedOutput output = take_output(expiry.id);
    output.append(stopped_test_end(expiry.id, state.desc->name, expiry, run.stacks));
    saw_output(output);
    finished(expiry.id);
    std::optional<Nanos> exec_time;
    if (settings_.timed) {
      exec_time = expiry.after;
    }
    const bool stop = failure_stops_tests(test_schedule_, expiry.id >= test_count_);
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

IoResult<void> Supervisor::execute(const RunPlan& plan, ScheduleEvents& events) {
  test_count_ = plan.test_ids.size();
  test_schedule_ = plan.test_schedule;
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
    // The worker's part of the plan: each test's entry of the table and its change.
    Job job;
    job.table_size = plan.tests.table().size();
    job.schedule = plan.test_schedule;
    job.schedule.limits = std::nullopt;  // this side stops the tests
    job.settings = plan.test_settings;
    job.settings.watch_stacks = watch_stacks_;
    job.one_at_a_time = one_at_a_time;
    job.notice_written = note_reported_;
    job.passing_output = settings_.show_output;
    for (const std::uint64_t id : remaining_) {
      const bool benchmark = id >= test_count_;
      const TableRef from = (benchmark ? plan.benchmarks : plan.tests).source(*states_[id].desc);
      (benchmark ? job.benchmarks : job.tests).push_back(JobTest{id, from});
    }
    NamesHash names;
    for (const auto* part : {&job.tests, &job.benchmarks}) {
      for (const JobTest& test : *part) {
        names.add(states_[test.id].desc->name);
      }
    }
    job.names_hash = names.value();
    if (!first) {
      DORVANE_TRY(events.worker_replaced());
    }
    WorkerRun run;
    // What the tests did in the last worker is reported, or they run again.
    running_.clear();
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
      const RunningTest* test = find_running(id);
      if (blame.kind != CrashBlame::Kind::test && test != nullptr && test->sanitizer.found()) {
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
      RunningTest& ran = running_test(culprit);
      std::optional<Nanos> exec_time;
      if (settings_.timed) {
        exec_time = std::chrono::duration_cast<Nanos>(Clock::now() - ran.start_time);
      }
      std::string end = ran.sanitizer.found() ? ran.sanitizer.output_end(state.desc->name)
                                              : crash_notice(state.desc->name, run.record, run.end);
      CapturedOutput output = take_output(culprit);
      output.append(std::move(end));
      saw_output(output);
      finished(culprit);
      const bool stop =
          failure_stops_tests(test_schedule_, culprit >= test_count_) && !state.desc->expect_crash;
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
      exec_time = std::chrono::duration_cast<Nanos>(Clock::now() - running_test(id).start_time);
    }
    CapturedOutput output = take_output(id);
    output.append("\ntest '" + std::string(state.desc->name) +
                  "' interrupted: " + signal_text(static_cast<std::uint32_t>(signal)) + "\n");
    DORVANE_TRY(events.test_finished(
        FinishedTest{id, *state.desc, TestOutcome::failed(), exec_time, std::move(output)}));
  }
  return {};
}

}  // namespace supervision

std::unique_ptr<TestExecutor> make_supervisor(SupervisorSettings settings) {
  return std::make_unique<supervision::Supervisor>(std::move(settings));
}

}  // namespace runner
