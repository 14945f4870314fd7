#include "runner/run/scheduler.hpp"

#include <algorithm>
#include <deque>
#include <utility>

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

struct Running {
  std::uint64_t serial = 0;
  std::optional<TestThreadHandle> handle;
};

struct Deadline {
  Clock::time_point at;
  std::uint64_t serial = 0;
};

// The tests of one run that have started and not yet been handled. Whatever is left when the
// run ends (fail-fast, an event error) is abandoned.
class RunningTests {
 public:
  RunningTests() = default;
  RunningTests(const RunningTests&) = delete;
  RunningTests& operator=(const RunningTests&) = delete;
  ~RunningTests() {
    for (Running& r : running_) {
      if (r.handle && r.handle->thread) {
        r.handle->thread->detach();
      }
    }
  }

  std::size_t size() const { return running_.size(); }
  bool empty() const { return running_.empty(); }
  void add(std::uint64_t serial, std::optional<TestThreadHandle> handle) {
    running_.push_back({serial, std::move(handle)});
  }
  bool contains(std::uint64_t serial) const { return find(serial) != running_.end(); }
  // Waits for the threads of the running tests to end; their handles are done with.
  void join_threads() {
    for (Running& r : running_) {
      check_thread_end(r.handle);
      r.handle.reset();
    }
  }
  // Takes a test whose thread cannot be stopped out, its thread left to run on: what it printed
  // so far, or nothing when it is not running.
  std::optional<CapturedOutput> abandon(std::uint64_t serial) {
    auto it = find(serial);
    if (it == running_.end()) {
      return std::nullopt;
    }
    CapturedOutput printed;
    if (it->handle && it->handle->capture) {
      printed = it->handle->capture->take();
    }
    if (it->handle && it->handle->thread) {
      it->handle->thread->detach();
    }
    running_.erase(it);
    return printed;
  }
  // Takes the test out into taken; false when it is not running.
  bool take(std::uint64_t serial, Running& taken) {
    auto it = find(serial);
    if (it == running_.end()) {
      return false;
    }
    taken = std::move(*it);
    running_.erase(it);
    return true;
  }

 private:
  std::vector<Running>::const_iterator find(std::uint64_t serial) const {
    return std::find_if(running_.begin(), running_.end(),
                        [serial](const Running& r) { return r.serial == serial; });
  }
  std::vector<Running>::iterator find(std::uint64_t serial) {
    return std::find_if(running_.begin(), running_.end(),
                        [serial](const Running& r) { return r.serial == serial; });
  }

  std::vector<Running> running_;
};

// The deadline of a test started now, or nothing when there is none or it lies beyond what the
// clock can hold.
std::optional<Clock::time_point> deadline_from_now(
    const std::optional<std::chrono::nanoseconds>& interval) {
  if (!interval) {
    return std::nullopt;
  }
  const Clock::time_point now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now);
  if (*interval >= room) {
    return std::nullopt;
  }
  return now + std::chrono::duration_cast<Clock::duration>(*interval);
}

}  // namespace

IoResult<void> schedule_tests(const SelectedTests& tests, const ScheduleSettings& settings,
                              const TestStarter& start, ScheduleEvents& events) {
  // A channel of this run only: a test abandoned here can never deliver into a later run.
  const auto channel = std::make_shared<ResultChannel>();
  const std::uint64_t slots = std::max<std::uint64_t>(settings.thread_count, 1);
  RunningTests running;
  std::deque<Deadline> deadlines;  // in the order of start, so the earliest comes first
  // Without limits, a tracker never given a test has no deadline.
  DeadlineTracker limits(settings.limits.value_or(TimeLimits{}));
  std::uint64_t next = 0;

  while (!running.empty() || next < tests.size()) {
    while (running.size() < slots && next < tests.size()) {
      const std::uint64_t serial = next++;
      const TestDescriptor& desc = tests[serial];
      const std::optional<Clock::time_point> deadline =
          deadline_from_now(settings.long_running_interval);
      DORVANE_TRY(events.test_starting(serial, desc));
      if (deadline) {
        deadlines.push_back({*deadline, serial});
      }
      if (settings.limits) {
        limits.started(serial, desc, Clock::now());
      }
      running.add(serial, start(desc, serial, channel));
    }

    if (slots == 1 && deadlines.empty() && !limits.next()) {
      // One test at a time and no deadline to watch: its thread is joined first and its result
      // taken after. A thread delivers before it ends, so the result is there by then, and the
      // coordinator sleeps once per test instead of once for the result and again for the end.
      running.join_threads();
    }
    std::optional<FinishedTest> finished;
    while (!finished) {
      std::optional<Clock::time_point> wake = limits.next();
      if (!deadlines.empty()) {
        wake = wake ? std::min(*wake, deadlines.front().at) : deadlines.front().at;
      }
      if (!wake) {
        finished = channel->receive();
        break;
      }
      finished = channel->receive(*wake);
      const Clock::time_point now = Clock::now();
      if (!finished) {
        const std::vector<Expiry> expired = limits.take_expired(now);
        for (const Expiry& expiry : expired) {
          if (std::optional<CapturedOutput> printed = running.abandon(expiry.id)) {
            DORVANE_TRY(
                events.test_timed_out(expiry.id, tests[expiry.id], expiry, std::move(*printed)));
          }
        }
        if (!expired.empty()) {
          return {};
        }
      }
      while (!deadlines.empty() && deadlines.front().at <= now) {
        const Deadline due = deadlines.front();
        deadlines.pop_front();
        const bool result_in_hand = finished && finished->serial == due.serial;
        if (!result_in_hand && running.contains(due.serial)) {
          DORVANE_TRY(events.test_long_running(due.serial, tests[due.serial]));
        }
      }
    }

    Running done;
    if (!running.take(finished->serial, done)) {
      // Not a test of this run: nothing to pair it with.
      continue;
    }
    std::erase_if(deadlines, [&](const Deadline& d) { return d.serial == done.serial; });
    limits.finished(done.serial);
    check_thread_end(done.handle);
    const bool failed = finished->outcome.is_failure();
    DORVANE_TRY(events.test_finished(std::move(*finished)));
    if (settings.fail_fast && failed) {
      break;
    }
  }
  return {};
}

IoResult<void> schedule_tests(std::span<const TestDescriptor> tests,
                              const ScheduleSettings& settings, const TestStarter& start,
                              ScheduleEvents& events) {
  SelectedTests selected;
  for (const TestDescriptor& desc : tests) {
    selected.keep(desc);
  }
  return schedule_tests(selected, settings, start, events);
}

}  // namespace runner
