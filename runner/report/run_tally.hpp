#pragma once
// The tallies of a run and of a listing: what the driver counts and the report writers read, and
// the rules of a run's results sections.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dorvane/test_descriptor.hpp"
#include "runner/base/public_api.hpp"
#include "runner/base/time.hpp"
#include "runner/execution/captured_output.hpp"
#include "runner/execution/outcome.hpp"

namespace runner {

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
