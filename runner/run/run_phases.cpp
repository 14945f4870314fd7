/*
 * Runs the tests and then the benchmarks as up to three separate schedules, skipping empty ones.
 * The scheduler reports to a wrapper that forwards each event to the caller's handler and
 * remembers failures and passed time limits. Those flags last across the schedules and decide
 * whether the next one starts, because schedule_tests returns success after either kind of stop.
 */
#include "runner/run/run_phases.hpp"

#include <algorithm>
#include <utility>

namespace runner {
namespace {

// Passes the scheduler's events on, noting what ends a phase: a failure (fail fast stops the
// tests) and a time limit that passed (the run ends).
class Watched final : public ScheduleEvents {
 public:
  explicit Watched(PhaseEvents& events) : events_(events) {}

  bool failed() const { return failed_; }
  bool timed_out() const { return timed_out_; }

  IoResult<void> test_starting(std::uint64_t serial, const TestDescriptor& desc) override {
    return events_.test_starting(serial, desc);
  }
  IoResult<void> test_long_running(std::uint64_t serial, const TestDescriptor& desc) override {
    return events_.test_long_running(serial, desc);
  }
  IoResult<void> test_finished(FinishedTest finished) override {
    failed_ = failed_ || finished.outcome.is_failure();
    return events_.test_finished(std::move(finished));
  }
  IoResult<void> test_rerun(std::uint64_t serial) override { return events_.test_rerun(serial); }
  IoResult<void> worker_replaced() override { return events_.worker_replaced(); }
  IoResult<void> test_timed_out(std::uint64_t serial, const TestDescriptor& desc,
                                const Expiry& expiry, CapturedOutput printed) override {
    // A handler that reports this test through its own test_finished bypasses this object, so
    // failed_ may stay false; stopped() therefore checks both flags.
    timed_out_ = true;
    return events_.test_timed_out(serial, desc, expiry, std::move(printed));
  }

 private:
  PhaseEvents& events_;
  bool failed_ = false;
  bool timed_out_ = false;
};

}  // namespace

IoResult<void> run_phases(const PhasedTests& run, const ScheduleSettings& test_schedule,
                          const TestStarter& start, PhaseEvents& events) {
  Watched watched(events);
  const auto schedule = [&](const SelectedTests& tests, std::uint64_t first,
                            const ScheduleSettings& settings) -> IoResult<void> {
    if (tests.empty()) {
      return {};
    }
    // Must precede the schedule's first test_starting: serials restart at 0, and a handler may
    // drop what it holds by serial here.
    DORVANE_TRY(events.schedule_starting(first));
    return schedule_tests(tests, settings, start, watched);
  };
  const auto stopped = [&] {
    return watched.timed_out() || (failure_stops_tests(test_schedule, false) && watched.failed());
  };

  // Capped, so a count above the number of tests runs them all alone. With 5 tests and 2 alone,
  // the schedules begin at positions 0 and 2, and the benchmarks at 5.
  const std::size_t alone = std::min(run.one_at_a_time, run.tests.size());
  if (alone == 0) {
    DORVANE_TRY(schedule(run.tests, 0, test_schedule));
  } else {
    SelectedTests first;
    SelectedTests rest;
    for (std::size_t i = 0; i < run.tests.size(); ++i) {
      (i < alone ? first : rest).keep(run.tests[i]);
    }
    DORVANE_TRY(
        schedule(first, 0,
                 ScheduleSettings{1, test_schedule.fail_fast, std::nullopt, test_schedule.limits}));
    if (!stopped()) {
      DORVANE_TRY(schedule(rest, alone, test_schedule));
    }
  }

  if (watched.timed_out()) {
    return {};
  }
  // A fail-fast stop ends the tests; the benchmarks are measured all the same.
  return schedule(run.benchmarks, run.tests.size(),
                  ScheduleSettings{1, false, std::nullopt, test_schedule.limits});
}

}  // namespace runner
