#pragma once
// The scheduler at the core of the driver: it starts tests up to the thread count, waits for the
// next result or the earliest long-running deadline, pairs each result with its test by the
// serial the test was started with (names need not be unique), waits for the test's thread to
// end, and abandons the tests still running when fail-fast stops the run.
//
// It reaches the tests only through the starter it is given and reports only through the events,
// so the runner's own tests drive it in-process with test starters of their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "runner/base/result.hpp"
#include "runner/execution/outcome.hpp"
#include "runner/execution/test_execution.hpp"
#include "runner/run/selection.hpp"
#include "runner/run/time_limits.hpp"

namespace runner {

struct ScheduleSettings {
  std::uint64_t thread_count = 1;  // tests running at a time; 0 counts as 1
  bool fail_fast = false;          // stop at the first failed outcome
  // How long a test runs before its long-running notice; none: no notices.
  std::optional<std::chrono::nanoseconds> long_running_interval;
  // The limits that stop a test (the run's and the tests' own); none: no test is stopped. When
  // one passes, the test is reported timed out and the run ends there (a thread cannot be
  // stopped; see test_timed_out).
  std::optional<TimeLimits> limits = std::nullopt;
};

// What the scheduler reports, in the order it happens, from the thread that called
// schedule_tests. An error ends the run: schedule_tests returns it.
class ScheduleEvents {
 public:
  virtual ~ScheduleEvents() = default;
  // Just before the test is started.
  virtual IoResult<void> test_starting(std::uint64_t serial, const TestDescriptor& desc) = 0;
  // Once for each test still running when its long-running deadline passes; never for a test
  // whose result has arrived.
  virtual IoResult<void> test_long_running(std::uint64_t serial, const TestDescriptor& desc) = 0;
  // The test's result, once its thread has ended.
  virtual IoResult<void> test_finished(FinishedTest finished) = 0;
  // A test whose start was reported runs again, in a new worker (crash containment).
  virtual IoResult<void> test_rerun(std::uint64_t /*serial*/) { return {}; }
  // A new worker process takes over from one that a crash ended.
  virtual IoResult<void> worker_replaced() { return {}; }
  // A running test's time limit has passed (once for each whose limit passed at that moment),
  // with what it has printed so far: its thread runs on, and schedule_tests returns after these
  // calls, abandoning it. The output is the callee's to keep.
  // NOLINTBEGIN(performance-unnecessary-value-param)
  virtual IoResult<void> test_timed_out(std::uint64_t /*serial*/, const TestDescriptor& /*desc*/,
                                        const Expiry& /*expiry*/, CapturedOutput /*printed*/) {
    return {};
  }
  // NOLINTEND(performance-unnecessary-value-param)
};

// Starts one test, which delivers one FinishedTest with the serial to the channel, maybe before
// this returns (start_test's contract).
using TestStarter =
    std::function<std::optional<TestThreadHandle>(const TestDescriptor& desc, std::uint64_t serial,
                                                  const std::shared_ptr<ResultChannel>& channel)>;

// Runs the tests in their order, the serial of each being its index. With fail-fast, the run
// stops at the first failed outcome once it is reported; tests not yet started are not started,
// and those still running are abandoned: their threads run on and deliver to a channel of this
// call only, which nobody reads. A run that an event error ends abandons them too.
IoResult<void> schedule_tests(const SelectedTests& tests, const ScheduleSettings& settings,
                              const TestStarter& start, ScheduleEvents& events);
// The same for every descriptor of a sequence, in its order.
IoResult<void> schedule_tests(std::span<const TestDescriptor> tests,
                              const ScheduleSettings& settings, const TestStarter& start,
                              ScheduleEvents& events);

}  // namespace runner
