#pragma once
// Outcomes of tests and the finished test a test thread delivers: what test execution produces
// and the driver passes on to the report.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "dorvane/test_descriptor.hpp"
#include "runner/base/public_api.hpp"
#include "runner/base/time.hpp"
#include "runner/execution/captured_output.hpp"

namespace runner {

// Timing figures of one measured benchmark, per iteration, in nanoseconds.
struct BenchSamples {
  double median = 0;                // median time per iteration
  double deviation = 0;             // largest minus smallest time per iteration
  double sum = 0;                   // sum of the per-iteration time samples
  std::uint64_t mb_per_second = 0;  // throughput; 0 when the benchmark set no byte count
};

struct TestOutcome {
  enum class Kind { ok, failed, failed_with_message, ignored, bench, time_limit_exceeded };
  Kind kind = Kind::ok;
  std::string message;  // failed_with_message; for ignored, what a test that skipped itself said
  BenchSamples bench;   // bench only

  static TestOutcome ok() { return {Kind::ok, {}, {}}; }
  static TestOutcome failed() { return {Kind::failed, {}, {}}; }
  static TestOutcome failed_with(std::string message) {
    return {Kind::failed_with_message, std::move(message), {}};
  }
  static TestOutcome ignored() { return {Kind::ignored, {}, {}}; }
  static TestOutcome skipped(std::string message) {
    return {Kind::ignored, std::move(message), {}};
  }
  static TestOutcome benchmark(BenchSamples samples) { return {Kind::bench, {}, samples}; }
  static TestOutcome time_limit_exceeded() { return {Kind::time_limit_exceeded, {}, {}}; }

  bool is_failure() const {
    return kind == Kind::failed || kind == Kind::failed_with_message ||
           kind == Kind::time_limit_exceeded;
  }
};

// One finished test, as delivered by its thread to the driver. The serial is the number the
// driver gave the test when it started it; results pair with their tests by it, since names need
// not be unique.
struct FinishedTest {
  std::uint64_t serial = 0;
  TestDescriptor desc;
  TestOutcome outcome;
  std::optional<Nanos> exec_time;  // only with time thresholds, and only when the body ran
  CapturedOutput output;           // captured bytes, possibly empty or not valid UTF-8
};

}  // namespace runner
