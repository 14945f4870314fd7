#pragma once
// The order every run keeps, wherever its tests run (on threads of this process, or in a worker
// process for its part of the run): first the tests, on the run's schedule, where fail fast stops
// the tests only; then the benchmarks, one at a time and without fail fast, also after a fail-fast
// stop of the tests. This is the one place that says so.

#include <cstddef>
#include <cstdint>

#include "runner/base/result.hpp"
#include "runner/run/scheduler.hpp"
#include "runner/run/selection.hpp"

namespace runner {

// The scheduler's events of each schedule the phases run, and where each schedule begins. Each
// schedule's serials start at 0: serial s of a schedule that begins at position p is the test
// at position p + s of the tests followed by the benchmarks.
class PhaseEvents : public ScheduleEvents {
 public:
  // Before each schedule; the tests an earlier one abandoned (fail fast) deliver nothing more.
  virtual IoResult<void> schedule_starting(std::uint64_t /*first_position*/) { return {}; }
};

// What the phases run.
struct PhasedTests {
  const SelectedTests& tests;
  const SelectedTests& benchmarks;
  // The first this many tests run one at a time, before the others (after a crash in a worker:
  // the tests that were running beside it). They are still tests: fail fast stops them too.
  std::size_t one_at_a_time = 0;
};

// Whether a failure of the test stops the run's tests under the test schedule: fail fast stops at
// a failed test only, never at a benchmark. What a worker's parent keeps of the run follows it.
inline bool failure_stops_tests(const ScheduleSettings& test_schedule, bool is_benchmark) {
  return test_schedule.fail_fast && !is_benchmark;
}

// Runs the tests on the test schedule (the first one_at_a_time alone, with its fail fast and
// limits), then the benchmarks one at a time, with the test schedule's limits but without fail
// fast or long-running notices. A time limit that passes ends the run (the scheduler's
// test_timed_out): nothing more is started. Returns the first error of an event.
IoResult<void> run_phases(const PhasedTests& run, const ScheduleSettings& test_schedule,
                          const TestStarter& start, PhaseEvents& events);

}  // namespace runner
