#pragma once
// Execution-time thresholds: the warn and critical times per test kind, their defaults and the
// DORVANE_TEST_TIME_UNIT / _INTEGRATION / _DOCTEST variables that override them.

#include <utility>

#include "dorvane/test_descriptor.hpp"
#include "runner/base/public_api.hpp"
#include "runner/execution/outcome.hpp"
#include "runner/system/environment.hpp"

namespace runner {

struct TimeThresholds {
  Nanos unit_warn{std::chrono::milliseconds(50)};
  Nanos unit_critical{std::chrono::milliseconds(100)};
  Nanos integration_warn{std::chrono::milliseconds(500)};
  Nanos integration_critical{std::chrono::milliseconds(1000)};
  Nanos doc_warn{std::chrono::milliseconds(500)};
  Nanos doc_critical{std::chrono::milliseconds(1000)};
  bool fail_on_excess = false;

  // Reads the three variables in the order unit, integration, doc; each holds "WARN,CRITICAL" in
  // milliseconds. A malformed value raises a failure (runner/execution/failure.hpp) with its
  // message: no comma, a part that is no number, or warn above critical. On the runner's own thread
  // that is fatal. Values too large for a duration saturate at Nanos::max().
  static TimeThresholds from_env(bool fail_on_excess, const EnvLookup& env = process_env);

  // The (warn, critical) pair for a kind; unknown tests always get 60 s and 120 s.
  std::pair<Nanos, Nanos> limits_for(TestKind kind) const;
  // True when the time is at or above the warn (critical) time of the descriptor's kind.
  bool is_warn(const TestDescriptor& desc, Nanos exec_time) const;
  bool is_critical(const TestDescriptor& desc, Nanos exec_time) const;
};

}  // namespace runner
