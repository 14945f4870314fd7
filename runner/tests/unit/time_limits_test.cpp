/*
 * Turns text into time limits and time limits into expiries. Seconds given as a flag, a variable
 * or the build tool's timeout become Nanos, and a DeadlineTracker combines those limits with start
 * times to say which test is due next and why it expired. The tracker is told the time as an
 * argument, so its tests step through hours without sleeping. Order matters there: started opens a
 * deadline, finished drops it, and take_expired hands over what is due and removes it.
 */
#include "runner/run/time_limits.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

#include <string>
#include <variant>
#include <vector>

#include "runner/cli/run_options.hpp"
#include "runner/run/build_protocol.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;
using test_support::env_of;

TEST(TimeLimits, SecondsAreParsedAsDecimalNumbers) {
  // An empty result means the text is refused. Zero is refused too, and it is judged after the cut
  // to nanoseconds: 0.0000000001 becomes 0 ns and fails, while 0.0000000019 becomes 1 ns and
  // passes. A number too large for Nanos saturates instead of failing.
  const std::pair<std::string, std::optional<Nanos>> cases[] = {
      {"5", 5s},
      {"0.25", 250ms},
      {"1.", 1s},
      {".5", 500ms},
      {"007", 7s},
      {"0.000000001", 1ns},
      {"0.0000000019", 1ns},  // below a nanosecond: cut off
      {"99999999999999999999", Nanos::max()},
      {"0", std::nullopt},
      {"0.0", std::nullopt},
      {"0.0000000001", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"1s", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_seconds(text), expected) << '"' << text << '"';
  }
}

TEST(TimeLimits, SecondsTextHasNoTrailingZeros) {
  const std::pair<Nanos, std::string> cases[] = {
      {2s, "2"}, {500ms, "0.5"}, {1250ms, "1.25"}, {1ns, "0.000000001"}, {0ns, "0"}, {90s, "90"}};
  for (const auto& [duration, expected] : cases) {
    EXPECT_EQ(seconds_text(duration), expected);
  }
}

TEST(TimeLimits, NoticeNamesTheTestAndTheLimit) {
  EXPECT_EQ(timed_out_notice("spins", 2500ms, false), "\ntest 'spins' timed out after 2.5 s\n");
  // The notice rounds what it shows: 1499999 us reads as 1.5 s, not 1.499999 s.
  EXPECT_EQ(timed_out_notice("spins", 1499999us, true),
            "\ntest 'spins' timed out after 1.5 s, at the end of the run's time\n");
}

struct OptionCase {
  std::vector<std::string> args;
  test_support::Env env;
  // An empty optional is a successful parse that sets no limit, which is why the error needs an
  // alternative of its own.
  std::variant<std::optional<Nanos>, std::string> expected;  // the limit, or the error
};

TEST(TimeLimits, CommandLineWinsOverTheVariable) {
  // In the third case the variable holds "x", which would be an error by itself; with the flag
  // present it does not matter.
  const OptionCase cases[] = {
      {{}, {}, std::optional<Nanos>()},
      {{"--test-timeout", "1.5"}, {}, std::optional<Nanos>(1500ms)},
      {{"--test-timeout=2"}, {{"DORVANE_TEST_TIMEOUT", "x"}}, std::optional<Nanos>(2s)},
      {{}, {{"DORVANE_TEST_TIMEOUT", "0.5"}}, std::optional<Nanos>(500ms)},
      {{"--test-timeout", "0"},
       {},
       std::string("argument for --test-timeout must be a number of seconds > 0, got `0`")},
      {{},
       {{"DORVANE_TEST_TIMEOUT", "soon"}},
       std::string("DORVANE_TEST_TIMEOUT must be a number of seconds > 0, got `soon`")},
  };
  for (const OptionCase& c : cases) {
    // The program's name comes first, as in argv, so the case's own arguments start at index 1.
    std::vector<std::string> args{"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ParseResult parsed = parse_run_options(args, env_of(c.env));
    if (const auto* limit = std::get_if<std::optional<Nanos>>(&c.expected)) {
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(parsed->options.test_timeout, *limit);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message, std::get<std::string>(c.expected));
    }
  }
}

TEST(TimeLimits, BazelTimeoutIsReadWhenItIsANumber) {
  EXPECT_EQ(read_build_protocol(env_of({{"TEST_TIMEOUT", "300"}})).overall_timeout, 300s);
  // Unlike a malformed DORVANE_TEST_TIMEOUT, this one counts as not set and raises no error.
  EXPECT_EQ(read_build_protocol(env_of({{"TEST_TIMEOUT", "long"}})).overall_timeout, std::nullopt);
  EXPECT_EQ(read_build_protocol(env_of({})).overall_timeout, std::nullopt);
}

TEST(TimeLimits, RunEndLeavesTimeForTheReports) {
  const LimitClock::time_point start{};
  // The pairs fit a reserve of a tenth of the time, at least 500 ms and at most 10 s: 60 s keeps
  // back 6 s, 2 s keeps back 500 ms, 3600 s keeps back 10 s. At 300 ms the reserve exceeds the
  // whole, and the end falls on the start rather than before it.
  const std::pair<Nanos, Nanos> cases[] = {
      {2s, 1500ms}, {60s, 54s}, {300s, 290s}, {3600s, 3590s}, {300ms, 0s}};
  for (const auto& [overall, usable] : cases) {
    EXPECT_EQ(run_end_within(start, overall), start + usable) << overall.count();
  }
  // The stacks taken at the run's end may use half of what is left before the kill.
  TimeLimits limits{std::nullopt, start + 1500ms, 500ms};
  // One expiry at the run's end is enough to shorten the wait, here to half of the 500 ms; without
  // one the requested 2500 ms stands.
  EXPECT_EQ(limits.stack_wait({Expiry{0, 1s, false}, Expiry{1, 1s, true}}, 2500ms), 250ms);
  EXPECT_EQ(limits.stack_wait({Expiry{0, 1s, false}}, 2500ms), 2500ms);
}

TestDescriptor test_with(std::string_view name, Nanos own = 0ns) {
  TestDescriptor desc;
  desc.name = name;
  desc.timeout = own;
  return desc;
}

TEST(DeadlineTracker, EachTestHasItsOwnLimitOrTheRuns) {
  const LimitClock::time_point t0{};
  DeadlineTracker tracker(TimeLimits{10s, std::nullopt});
  tracker.started(0, test_with("run_limit"), t0);
  tracker.started(1, test_with("own_limit", 3s), t0 + 1s);
  tracker.started(2, test_with("finishes"), t0);
  tracker.finished(2);
  // Test 1 is due at 1 s + 3 s = 4 s, ahead of test 0 at 10 s, though it started later.
  EXPECT_EQ(tracker.next(), t0 + 4s);
  EXPECT_TRUE(tracker.take_expired(t0 + 3999ms).empty());

  const std::vector<Expiry> first = tracker.take_expired(t0 + 4s);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, 1u);
  EXPECT_EQ(first[0].after, 3s);
  EXPECT_FALSE(first[0].at_run_end);
  EXPECT_EQ(tracker.next(), t0 + 10s);
  EXPECT_EQ(tracker.take_expired(t0 + 1h).size(), 1u);
  EXPECT_EQ(tracker.next(), std::nullopt);
}

TEST(DeadlineTracker, WithoutALimitNoTestHasADeadline) {
  DeadlineTracker tracker;
  tracker.started(0, test_with("plain"), LimitClock::time_point{});
  EXPECT_EQ(tracker.next(), std::nullopt);
  // A limit beyond what the clock holds is none.
  DeadlineTracker far(TimeLimits{Nanos::max(), std::nullopt});
  // The start is a real reading of the clock because the sum of start and limit has to overflow;
  // from the clock's zero it might still fit.
  far.started(0, test_with("plain"), LimitClock::now());
  EXPECT_EQ(far.next(), std::nullopt);
}

TEST(DeadlineTracker, RunEndStopsEveryRunningTestAtOnce) {
  const LimitClock::time_point t0{};
  DeadlineTracker tracker(TimeLimits{5s, t0 + 8s});
  tracker.started(0, test_with("long"), t0 + 4s);
  tracker.started(1, test_with("longer"), t0 + 6s);
  tracker.started(2, test_with("short", 1s), t0 + 6s);
  // A restart (in a new worker) counts from the new start.
  tracker.started(2, test_with("short", 1s), t0 + 6500ms);
  EXPECT_FALSE(tracker.run_over(t0 + 7999ms));
  EXPECT_TRUE(tracker.run_over(t0 + 8s));

  // Due times are 7.5 s for test 2 (6.5 s + 1 s), and 9 s and 11 s for tests 0 and 1, both cut to
  // the run's end at 8 s. The earliest comes first. The restart replaced the first start of test
  // 2, so there are three expiries, not four.
  const std::vector<Expiry> expired = tracker.take_expired(t0 + 8s);
  ASSERT_EQ(expired.size(), 3u);
  EXPECT_EQ(expired[0].id, 2u);
  EXPECT_EQ(expired[0].after, 1s);
  EXPECT_FALSE(expired[0].at_run_end);
  for (const Expiry& at_end : {expired[1], expired[2]}) {
    EXPECT_TRUE(at_end.at_run_end);
    // At the run's end, after is the time the test really ran: 8 s - 4 s for test 0 and 8 s - 6 s
    // for test 1. The order of these two is left open, hence the choice by id.
    EXPECT_EQ(at_end.after, at_end.id == 0 ? 4s : 2s);
  }
  // A test started after the run's end is due at once.
  tracker.started(3, test_with("late"), t0 + 9s);
  EXPECT_EQ(tracker.next(), t0 + 9s);
}

}  // namespace
}  // namespace runner
