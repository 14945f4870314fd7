/*
 * Turns time limits into deadlines on the steady clock and tracks them for running tests. When a
 * test starts, DeadlineTracker settles on the earlier of its limit and the run's end; next gives
 * the nearest deadline to wait for, and take_expired hands out those that have passed and forgets
 * them. The free functions work out the limit of one test, the end of the run ahead of an outside
 * kill, and the text that reports a timeout.
 */
#include "runner/run/time_limits.hpp"

#include <algorithm>

namespace runner {
namespace {

// now + limit, or nothing when that lies beyond what the clock can hold.
std::optional<LimitClock::time_point> after(LimitClock::time_point now, Nanos limit) {
  // Compares with the room left instead of adding first, because the sum of a huge limit would
  // overflow a signed count.
  const auto room = std::chrono::duration_cast<Nanos>(LimitClock::time_point::max() - now);
  if (limit >= room) {
    return std::nullopt;
  }
  return now + std::chrono::duration_cast<LimitClock::duration>(limit);
}

template <typename Tests>
bool any_own_limit(const Tests& tests) {
  return std::any_of(tests.begin(), tests.end(),
                     [](const TestDescriptor& desc) { return desc.timeout > Nanos(0); });
}

}  // namespace

bool TimeLimits::apply_to(std::span<const TestDescriptor> tests) const {
  return per_test || run_end || any_own_limit(tests);
}

bool TimeLimits::apply_to(const SelectedTests& tests) const {
  return per_test || run_end || any_own_limit(tests);
}

Nanos TimeLimits::stack_wait(const std::vector<Expiry>& expired, Nanos wait) const {
  const bool at_run_end = std::any_of(expired.begin(), expired.end(),
                                      [](const Expiry& expiry) { return expiry.at_run_end; });
  // With wait 10 s and after_run_end 4 s, a stop at the run's end gets 2 s; other stops keep the
  // 10 s.
  return at_run_end ? std::min(wait, after_run_end / 2) : wait;
}

std::optional<Nanos> time_limit_of(const TestDescriptor& desc, const std::optional<Nanos>& run) {
  // A test's own limit wins even when it is longer than the run's; zero means it has none.
  if (desc.timeout > Nanos(0)) {
    return desc.timeout;
  }
  return run;
}

LimitClock::time_point run_end_within(LimitClock::time_point start, Nanos overall) {
  // An overall time of 60 s leaves 54 s, 2 s leaves 1.5 s and 300 s leaves 290 s. At half a second
  // or less nothing is left, and the run's end is its start.
  const Nanos margin =
      std::clamp<Nanos>(overall / 10, std::chrono::milliseconds(500), std::chrono::seconds(10));
  const Nanos usable = std::max(overall - margin, Nanos(0));
  return after(start, usable).value_or(LimitClock::time_point::max());
}

std::string seconds_text(Nanos duration) {
  const auto count = std::max<Nanos::rep>(duration.count(), 0);
  std::string text = std::to_string(count / 1'000'000'000);
  std::string fraction = std::to_string(count % 1'000'000'000);
  // Restores the leading zeros to_string drops: 1.05 s has the remainder 50000000, which would
  // otherwise read as 1.5.
  fraction.insert(0, 9 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') {
    fraction.pop_back();
  }
  if (!fraction.empty()) {
    text += "." + fraction;
  }
  return text;
}

std::string timed_out_notice(std::string_view test_name, Nanos after, bool at_run_end) {
  std::string text = "\ntest '" + std::string(test_name) + "' timed out after ";
  if (at_run_end) {
    // What it ran, to the millisecond: the run's end came at no round figure of its own.
    const auto millis = std::chrono::round<std::chrono::milliseconds>(after);
    return text + seconds_text(millis) + " s, at the end of the run's time\n";
  }
  return text + seconds_text(after) + " s\n";
}

void DeadlineTracker::started(std::uint64_t id, const TestDescriptor& desc,
                              LimitClock::time_point at) {
  // Drops an earlier entry with the same id, so an id has at most one deadline.
  finished(id);
  std::optional<LimitClock::time_point> deadline;
  if (const std::optional<Nanos> limit = time_limit_of(desc, limits_.per_test)) {
    deadline = after(at, *limit);
  }
  bool at_run_end = false;
  if (limits_.run_end && (!deadline || *limits_.run_end < *deadline)) {
    // A test started after the run's end is due at its own start, which keeps its time run at 0
    // instead of negative. On a tie the test's own limit is the one reported.
    deadline = std::max(*limits_.run_end, at);
    at_run_end = true;
  }
  if (deadline) {
    entries_.push_back({id, at, *deadline, at_run_end});
  }
}

void DeadlineTracker::finished(std::uint64_t id) {
  std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
}

std::optional<LimitClock::time_point> DeadlineTracker::next() const {
  const auto earliest =
      std::min_element(entries_.begin(), entries_.end(),
                       [](const Entry& a, const Entry& b) { return a.deadline < b.deadline; });
  if (earliest == entries_.end()) {
    return std::nullopt;
  }
  return earliest->deadline;
}

std::vector<Expiry> DeadlineTracker::take_expired(LimitClock::time_point now) {
  std::vector<Entry> due;
  for (const Entry& entry : entries_) {
    if (entry.deadline <= now) {
      due.push_back(entry);
    }
  }
  // Stable, so tests that share a deadline, as at the run's end, stay in the order they started.
  std::stable_sort(due.begin(), due.end(),
                   [](const Entry& a, const Entry& b) { return a.deadline < b.deadline; });
  // Must use the same condition as the loop above, or an expiry would be lost or reported twice.
  std::erase_if(entries_, [now](const Entry& entry) { return entry.deadline <= now; });
  std::vector<Expiry> expired;
  expired.reserve(due.size());
  for (const Entry& entry : due) {
    // Measured to the deadline, not to now: a 2 s limit noticed after 2.3 s still reports 2 s.
    expired.push_back(Expiry{entry.id,
                             std::chrono::duration_cast<Nanos>(entry.deadline - entry.start),
                             entry.at_run_end});
  }
  return expired;
}

}  // namespace runner
