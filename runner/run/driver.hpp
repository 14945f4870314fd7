#pragma once
// The driver's entry with the execution of a run's tests in the caller's hands: drive_static_tests
// is run_static_tests (dorvane/run.hpp) with an executor chosen once the options are parsed. The
// in-process executor is the scheduler on threads of this process; crash containment
// (runner/supervise) runs the tests in worker processes instead.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dorvane/run.hpp"
#include "runner/base/public_api.hpp"
#include "runner/cli/run_options.hpp"
#include "runner/run/scheduler.hpp"
#include "runner/run/selection.hpp"

namespace runner {

// The tests of one run, in the run's order, as the parent resolved them once, and how they run.
// Each test has an id, its index in the run's selection before shuffling (tests first, then
// benchmarks); each comes from an entry of the table, which its selection says with what it
// changed (SelectedTests::source), so that a process holding the same table rebuilds exactly
// these descriptors.
struct RunPlan {
  SelectedTests tests;
  std::vector<std::uint64_t> test_ids;  // of tests, in the same order
  SelectedTests benchmarks;             // measured after the tests; their ids follow the tests'
  ScheduleSettings test_schedule;
  TestSettings test_settings;  // what test execution takes from the run's options
};

// Runs the tests of a plan, then its benchmarks, as run_phases orders them, and reports every
// step to the events, under the tests' ids. Returns the first error of an event.
class TestExecutor {
 public:
  virtual ~TestExecutor() = default;
  virtual IoResult<void> execute(const RunPlan& plan, ScheduleEvents& events) = 0;
  // The signal that stopped the run, when one did: the report ends, and the process with status
  // 128 plus the signal's number.
  virtual std::optional<int> interrupted_by() const { return std::nullopt; }
  // Whether something failed that no test's outcome shows: the run's status is 101 then.
  virtual bool failed_outside_tests() const { return false; }
};

// The executor of a run for its options; nullptr: the in-process one.
using ExecutorChoice = std::function<std::unique_ptr<TestExecutor>(const RunOptions& options)>;

// run_static_tests with the executor the choice gives for a run (not asked for help or a
// listing).
void drive_static_tests(std::span<const TestDescriptor> tests, const DriverSettings& settings,
                        const ExecutorChoice& choose_executor);

// Ends the process with the status once what the streams hold has been written, without static
// destructors (test threads may still be running).
[[noreturn]] void finish_process(int status);

}  // namespace runner
