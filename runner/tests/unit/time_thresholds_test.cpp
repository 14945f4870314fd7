/*
 * Reads a warn and a critical time for three kinds of test from environment variables, each
 * written as two millisecond counts with a comma between them, and compares test times with them.
 * from_env checks the variables in a fixed order and throws a Failure at the first bad one, so its
 * message depends on that order. Afterwards limits_for gives the pair for a kind, and is_warn and
 * is_critical pick the pair by the descriptor's kind. A kind without a variable set keeps its
 * default.
 */
#include "runner/execution/time_thresholds.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

#include <map>
#include <string>

#include "runner/execution/failure.hpp"

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* unit_var = "DORVANE_TEST_TIME_UNIT";
constexpr const char* integration_var = "DORVANE_TEST_TIME_INTEGRATION";
constexpr const char* doc_var = "DORVANE_TEST_TIME_DOCTEST";

using test_support::env_of;

// The limits are chosen by kind, so the name is mere filling.
TestDescriptor descriptor_of(TestKind kind) {
  TestDescriptor desc;
  desc.name = "t";
  desc.kind = kind;
  return desc;
}

using Limits = std::pair<Nanos, Nanos>;

TEST(TimeThresholds, DefaultsWhenNoVariableIsSet) {
  const auto thresholds = TimeThresholds::from_env(true, env_of({}));
  // This flag is the first argument of from_env handed through, not something read from the
  // environment.
  EXPECT_TRUE(thresholds.fail_on_excess);
  EXPECT_EQ(thresholds.limits_for(TestKind::unit), Limits(milliseconds(50), milliseconds(100)));
  EXPECT_EQ(thresholds.limits_for(TestKind::integration),
            Limits(milliseconds(500), milliseconds(1000)));
  EXPECT_EQ(thresholds.limits_for(TestKind::doc), Limits(milliseconds(500), milliseconds(1000)));
  EXPECT_EQ(thresholds.limits_for(TestKind::unknown), Limits(seconds(60), seconds(120)));
  EXPECT_FALSE(TimeThresholds::from_env(false, env_of({})).fail_on_excess);
}

struct ValidCase {
  std::string value;
  // Warn time first, critical time second, as in the variable's text.
  Limits expected;
};

TEST(TimeThresholds, ValidValuesSetOnlyTheirKind) {
  // Equal limits are accepted, as are zeros, leading zeros and a leading plus sign.
  // 18446744073709551615 is 2^64 - 1, the largest count that still parses; one more is refused as
  // not a number in the fatal cases below.
  const ValidCase cases[] = {
      {"200,400", {milliseconds(200), milliseconds(400)}},
      {"100,100", {milliseconds(100), milliseconds(100)}},
      {"+50,+100", {milliseconds(50), milliseconds(100)}},
      {"0,0", {Nanos(0), Nanos(0)}},
      {"007,8", {milliseconds(7), milliseconds(8)}},
      // Beyond what a duration holds: saturated instead of overflowing.
      {"1,18446744073709551615", {milliseconds(1), Nanos::max()}},
  };
  for (const auto& c : cases) {
    // The value goes into the doc variable alone, so a pair that leaked into another kind would
    // show as a changed default there.
    const auto only_doc = TimeThresholds::from_env(false, env_of({{doc_var, c.value}}));
    EXPECT_EQ(only_doc.limits_for(TestKind::doc), c.expected) << c.value;
    EXPECT_EQ(only_doc.limits_for(TestKind::integration),
              Limits(milliseconds(500), milliseconds(1000)));
    EXPECT_EQ(only_doc.limits_for(TestKind::unit), Limits(milliseconds(50), milliseconds(100)));
  }
  // Six different numbers, so that a swap between kinds or between warn and critical cannot go
  // unnoticed.
  const auto all = TimeThresholds::from_env(
      false, env_of({{unit_var, "1,2"}, {integration_var, "3,4"}, {doc_var, "5,6"}}));
  EXPECT_EQ(all.limits_for(TestKind::unit), Limits(milliseconds(1), milliseconds(2)));
  EXPECT_EQ(all.limits_for(TestKind::integration), Limits(milliseconds(3), milliseconds(4)));
  EXPECT_EQ(all.limits_for(TestKind::doc), Limits(milliseconds(5), milliseconds(6)));
  // No variable moves the unknown kind.
  EXPECT_EQ(all.limits_for(TestKind::unknown), Limits(seconds(60), seconds(120)));
}

struct FatalCase {
  // A map, because some cases set several bad variables at once to pin down which is reported.
  std::map<std::string, std::string> vars;
  std::string message;
};

TEST(TimeThresholds, MalformedValuesAreFatalWithTheirMessage) {
  const std::string comma = " expected to have 2 numbers separated by comma, but got ";
  const std::string number = " is expected to be a number, but got ";
  const std::string order = "Test execution warn time should be less or equal to the critical time";
  // The text is split at its first comma and nothing is trimmed: "1,2,3" gives "1" and "2,3",
  // "100, 200" gives a second part with a leading space, and ",5" gives an empty first part, so
  // that message ends right after "got ". The case with unit "2,1" reports the order of its pair
  // although integration lacks a comma: one variable is checked to the end before the next is
  // looked at. The names are wrapped in std::string because two character pointers cannot be
  // joined with +.
  const FatalCase cases[] = {
      {{{integration_var, "100"}},
       "Duration variable " + std::string(integration_var) + comma + "100"},
      {{{integration_var, ""}}, "Duration variable " + std::string(integration_var) + comma},
      {{{unit_var, "100, 200"}},
       "Duration value in variable " + std::string(unit_var) + number + " 200"},
      {{{unit_var, "x,200"}}, "Duration value in variable " + std::string(unit_var) + number + "x"},
      {{{unit_var, "1,2,3"}},
       "Duration value in variable " + std::string(unit_var) + number + "2,3"},
      {{{unit_var, ",5"}}, "Duration value in variable " + std::string(unit_var) + number},
      {{{unit_var, "-1,5"}}, "Duration value in variable " + std::string(unit_var) + number + "-1"},
      {{{unit_var, "+,5"}}, "Duration value in variable " + std::string(unit_var) + number + "+"},
      {{{unit_var, "18446744073709551616,1"}},
       "Duration value in variable " + std::string(unit_var) + number + "18446744073709551616"},
      {{{doc_var, "100,50"}}, order},
      // The warn part is checked before the critical part, and the pair after both.
      {{{doc_var, "a,b"}}, "Duration value in variable " + std::string(doc_var) + number + "a"},
      {{{doc_var, "9,b"}}, "Duration value in variable " + std::string(doc_var) + number + "b"},
      // Unit is read first, then integration, then doc.
      {{{unit_var, "2,1"}, {integration_var, "1"}, {doc_var, "x,1"}}, order},
      {{{integration_var, "1"}, {doc_var, "x,1"}},
       "Duration variable " + std::string(integration_var) + comma + "1"},
  };
  for (const auto& c : cases) {
    try {
      (void)TimeThresholds::from_env(false, env_of(c.vars));
      // Reached when from_env accepts the value; without this line such a case would pass
      // unnoticed.
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(), c.message);
    }
  }
}

TEST(TimeThresholds, WarnAndCriticalAreReachedAtTheirLimit) {
  const auto thresholds = TimeThresholds::from_env(true, env_of({{integration_var, "200,400"}}));
  const TestDescriptor integration = descriptor_of(TestKind::integration);
  struct Case {
    Nanos time;
    bool warn;
    bool critical;
  };
  // Both limits are inclusive: 199 ms is below warn, 200 ms is at it. A time that is critical
  // still counts as warn, so a caller that wants one verdict has to ask for critical first.
  const Case cases[] = {
      {milliseconds(199), false, false}, {milliseconds(200), true, false},
      {milliseconds(300), true, false},  {milliseconds(399), true, false},
      {milliseconds(400), true, true},   {seconds(10), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thresholds.is_warn(integration, c.time), c.warn) << c.time.count();
    EXPECT_EQ(thresholds.is_critical(integration, c.time), c.critical) << c.time.count();
  }
  // The integration variable set above leaves this kind at its default of 60 s and 120 s.
  const TestDescriptor unknown = descriptor_of(TestKind::unknown);
  EXPECT_FALSE(thresholds.is_warn(unknown, seconds(59)));
  EXPECT_TRUE(thresholds.is_warn(unknown, seconds(60)));
  EXPECT_FALSE(thresholds.is_critical(unknown, seconds(119)));
  EXPECT_TRUE(thresholds.is_critical(unknown, seconds(120)));
}

}  // namespace
}  // namespace runner
