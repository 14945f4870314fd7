#pragma once
// Outcomes of tests and the tallies of a run and of a listing: what test execution produces, what
// the driver keeps, and what the report writers read.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// A test with the output a results section shows for it.
struct TestWithOutput {
  TestDescriptor desc;
  CapturedOutput output;
};

struct RunTally {
  std::uint64_t total = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t ignored = 0;
  std::uint64_t measured = 0;
  std::uint64_t filtered_out = 0;
  std::optional<Nanos> total_time;        // set when the run ends
  std::vector<TestWithOutput> successes;  // only with show_output (see count_outcome)
  std::vector<TestWithOutput> failures;   // failed with message: output + "note: " + message
  std::vector<TestWithOutput> time_failures;
  std::vector<TestWithOutput> ignores;
  std::map<std::string, BenchSamples> bench_figures;
  bool show_output = false;
};

// Counts one result into the tally: the count of its kind, and the entry a results section shows
// (a failure with a message shows the output followed by "note: " and the message; a measured
// benchmark keeps its figures under its name instead). A passing test gets its entry only with
// show_output set, the only case in which a report shows successes: a long run of passing tests
// keeps nothing of them.
void count_outcome(RunTally& tally, const TestDescriptor& desc, const TestOutcome& outcome,
                   CapturedOutput output);

struct ListingTally {
  std::uint64_t tests = 0;
  std::uint64_t benchmarks = 0;
  std::uint64_t ignored = 0;
};

}  // namespace runner
