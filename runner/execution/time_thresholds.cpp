/*
 * Turns "WARN,CRITICAL" texts from the environment into pairs of durations and compares execution
 * times with them. Loading starts from the built-in defaults and replaces a pair only when its
 * variable is set; a malformed text raises a failure, which ends the loading before later
 * variables are read. Both comparisons pick their pair by the test's kind, so loaded values and
 * defaults take the same path.
 */
#include "runner/execution/time_thresholds.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "runner/execution/failure.hpp"
#include "runner/text/number.hpp"

namespace runner {
namespace {

// Milliseconds as the runner's duration. The number syntax allows values beyond what the
// duration can hold (about 292 years); those saturate, so they still mean "never reached".
Nanos from_millis(std::uint64_t millis) {
  // The largest count of milliseconds that still fits once multiplied by 1,000,000; with a 64-bit
  // count that is 9,223,372,036,854. Testing against it first also keeps the cast to a signed type
  // below in range.
  constexpr auto max_millis =
      static_cast<std::uint64_t>(std::numeric_limits<Nanos::rep>::max() / 1'000'000);
  if (millis > max_millis) {
    return Nanos::max();
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

std::uint64_t parse_millis(std::string_view variable, std::string_view part) {
  const auto number = parse_number(part);
  if (!number) {
    raise_failure("Duration value in variable " + std::string(variable) +
                  " is expected to be a number, but got " + std::string(part));
  }
  return *number;
}

// Replaces a kind's pair with the variable's "WARN,CRITICAL" milliseconds when it is set.
void read_pair(const EnvLookup& env, std::string_view variable, Nanos& warn, Nanos& critical) {
  const std::optional<std::string> value = env(variable);
  if (!value) {
    return;
  }
  const std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    raise_failure("Duration variable " + std::string(variable) +
                  " expected to have 2 numbers separated by comma, but got " + *value);
  }
  const std::string_view text = *value;
  // Splits at the first comma: "50,100" gives 50 and 100, while in "50,100,200" the second part is
  // "100,200". Both parts are parsed and compared before either output is written, so a failure
  // leaves the pair as it was.
  const std::uint64_t warn_millis = parse_millis(variable, text.substr(0, comma));
  const std::uint64_t critical_millis = parse_millis(variable, text.substr(comma + 1));
  // Equal times pass, which makes a test that reaches one limit reach both.
  if (warn_millis > critical_millis) {
    raise_failure("Test execution warn time should be less or equal to the critical time");
  }
  warn = from_millis(warn_millis);
  critical = from_millis(critical_millis);
}

}  // namespace

TimeThresholds TimeThresholds::from_env(bool fail_on_excess, const EnvLookup& env) {
  TimeThresholds thresholds;
  thresholds.fail_on_excess = fail_on_excess;
  read_pair(env, "DORVANE_TEST_TIME_UNIT", thresholds.unit_warn, thresholds.unit_critical);
  read_pair(env, "DORVANE_TEST_TIME_INTEGRATION", thresholds.integration_warn,
            thresholds.integration_critical);
  read_pair(env, "DORVANE_TEST_TIME_DOCTEST", thresholds.doc_warn, thresholds.doc_critical);
  return thresholds;
}

std::pair<Nanos, Nanos> TimeThresholds::limits_for(TestKind kind) const {
  switch (kind) {
    case TestKind::unit:
      return {unit_warn, unit_critical};
    case TestKind::integration:
      return {integration_warn, integration_critical};
    case TestKind::doc:
      return {doc_warn, doc_critical};
    case TestKind::unknown:
      break;
  }
  // Fixed limits that no variable changes.
  return {std::chrono::seconds(60), std::chrono::seconds(120)};
}

bool TimeThresholds::is_warn(const TestDescriptor& desc, Nanos exec_time) const {
  // The limit itself counts: with the default unit pair, exactly 50 ms warns and 49 ms does not.
  return exec_time >= limits_for(desc.kind).first;
}

bool TimeThresholds::is_critical(const TestDescriptor& desc, Nanos exec_time) const {
  return exec_time >= limits_for(desc.kind).second;
}

}  // namespace runner
