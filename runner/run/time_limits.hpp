#pragma once
// Time limits that stop a test: the run's limit for each test (--test-timeout,
// DORVANE_TEST_TIMEOUT), a test's own (dorvane::timeout), and the end of the whole run that a
// build system's overall timeout sets (TEST_TIMEOUT under Bazel). The deadline tracker holds the
// deadlines of the running tests; it is plain logic on the times it is given.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dorvane/test_descriptor.hpp"
#include "runner/base/public_api.hpp"
#include "runner/base/time.hpp"
#include "runner/run/selection.hpp"

namespace runner {

using LimitClock = std::chrono::steady_clock;

// A deadline that has passed.
struct Expiry {
  std::uint64_t id = 0;
  Nanos after{0};           // how long the test had run by its deadline
  bool at_run_end = false;  // the run's end came first
};

struct TimeLimits {
  std::optional<Nanos> per_test;                  // the run's limit for each test
  std::optional<LimitClock::time_point> run_end;  // no test runs past this
  Nanos after_run_end{0};  // how long the build system waits after run_end before its kill

  // Whether any of the tests can be stopped.
  bool apply_to(std::span<const TestDescriptor> tests) const;
  bool apply_to(const SelectedTests& tests) const;
  // How long the stacks of stopped tests may take, at most wait: at the run's end, half the time
  // left before the build system's kill.
  Nanos stack_wait(const std::vector<Expiry>& expired, Nanos wait) const;
};

// A test's own limit, else the run's.
std::optional<Nanos> time_limit_of(const TestDescriptor& desc, const std::optional<Nanos>& run);

// When the tests of a run started at start must stop, for a build system that kills the
// whole executable after overall: early enough to write complete reports (a tenth of it, at least
// half a second and at most ten seconds, before).
LimitClock::time_point run_end_within(LimitClock::time_point start, Nanos overall);

// Seconds in decimal, without trailing zeros: 2, 0.5, 1.25.
std::string seconds_text(Nanos duration);

// The last lines of a stopped test's output, where a crash notice would stand:
// "\ntest 'NAME' timed out after N s\n"; at the run's end the line says so.
std::string timed_out_notice(std::string_view test_name, Nanos after, bool at_run_end);

class DeadlineTracker {
 public:
  explicit DeadlineTracker(TimeLimits limits = {}) : limits_(limits) {}

  // A test started at the time; it gets a deadline when a limit applies to it.
  void started(std::uint64_t id, const TestDescriptor& desc, LimitClock::time_point at);
  void finished(std::uint64_t id);
  // The earliest deadline of the running tests.
  std::optional<LimitClock::time_point> next() const;
  // The tests whose deadline is at or before now, earliest first; they are no longer tracked.
  std::vector<Expiry> take_expired(LimitClock::time_point now);
  // Whether the run's end has passed: nothing more may start.
  bool run_over(LimitClock::time_point now) const {
    return limits_.run_end && now >= *limits_.run_end;
  }

 private:
  struct Entry {
    std::uint64_t id;
    LimitClock::time_point start;
    LimitClock::time_point deadline;
    bool at_run_end;
  };
  TimeLimits limits_;
  std::vector<Entry> entries_;
};

}  // namespace runner
