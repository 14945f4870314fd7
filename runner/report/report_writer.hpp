#pragma once
// ReportWriter: the interface every report implements. The driver calls it from its own thread
// only, in the order of the operations below. Every operation returns the first I/O error of its
// writes; run_end also says whether the run succeeded (no failed outcome). Each operation does
// nothing by default, so a writer overrides only what its report shows.

#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/base/result.hpp"
#include "runner/execution/outcome.hpp"
#include "runner/report/run_tally.hpp"

namespace runner {

// Where and when one test ran, for reports that draw the run.
struct TestSpan {
  Nanos start{0};  // since the run began
  Nanos end{0};    // when its result arrived
  // The test thread slot it held: the lowest one free when it started. A run on N threads uses
  // lanes 0 to N-1.
  std::uint32_t lane = 0;
  bool rerun = false;  // it ran again in a new worker after another test crashed the old one
};

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;

  virtual IoResult<void> listing_start() { return {}; }
  // kind_word is "test" or "benchmark".
  virtual IoResult<void> listed_test(const TestDescriptor& /*desc*/,
                                     std::string_view /*kind_word*/) {
    return {};
  }
  virtual IoResult<void> listing_end(const ListingTally& /*tally*/) { return {}; }

  virtual IoResult<void> run_start(std::uint64_t /*test_count*/,
                                   std::optional<std::uint64_t> /*shuffle_seed*/) {
    return {};
  }
  virtual IoResult<void> test_start(const TestDescriptor& /*desc*/) { return {}; }
  virtual IoResult<void> test_timeout_notice(const TestDescriptor& /*desc*/) { return {}; }
  // The tally does not yet count this result.
  virtual IoResult<void> test_result(const TestDescriptor& /*desc*/, const TestOutcome& /*outcome*/,
                                     std::optional<Nanos> /*exec_time*/,
                                     const CapturedOutput& /*output*/, const RunTally& /*tally*/) {
    return {};
  }
  // Where and when the test ran; called just before its test_result.
  virtual IoResult<void> test_span(const TestDescriptor& /*desc*/, const TestSpan& /*span*/) {
    return {};
  }
  // A new worker process took over from one that a crash ended, at this time since the run
  // began.
  virtual IoResult<void> worker_restart(Nanos /*at*/) { return {}; }
  // By default: whether no test failed.
  virtual IoResult<bool> run_end(const RunTally& tally) { return tally.failed == 0; }
  // Total and compilation time of a merged documentation-test run, in seconds.
  virtual IoResult<void> merged_run_times(double /*total_seconds*/,
                                          double /*compilation_seconds*/) {
    return {};
  }
};

}  // namespace runner
