#pragma once
// PrettyReportWriter: the human-readable console report. A start line, one line per test with its
// outcome word (and its execution time when times are reported), then the results sections and
// the summary line; for a listing, one line per entry and the counts.

#include <cstddef>
#include <memory>
#include <optional>

#include "runner/execution/time_thresholds.hpp"
#include "runner/report/console_output.hpp"
#include "runner/report/report_writer.hpp"

namespace runner {

class PrettyReportWriter final : public ReportWriter {
 public:
  PrettyReportWriter(std::unique_ptr<ReportTerminal> terminal, ConsoleSettings settings);

  // Every operation returns the terminal's first write, flush or colour error unchanged and writes
  // nothing after it.
  IoResult<void> listing_start() override;
  IoResult<void> listed_test(const TestDescriptor& desc, std::string_view kind_word) override;
  IoResult<void> listing_end(const ListingTally& tally) override;

  IoResult<void> run_start(std::uint64_t test_count,
                           std::optional<std::uint64_t> shuffle_seed) override;
  IoResult<void> test_start(const TestDescriptor& desc) override;
  IoResult<void> test_timeout_notice(const TestDescriptor& desc) override;
  IoResult<void> test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                             std::optional<Nanos> exec_time, const CapturedOutput& output,
                             const RunTally& tally) override;
  IoResult<bool> run_end(const RunTally& tally) override;
  // One line: "merged doctests: {total:.2}s in total, {compilation:.2}s compiling".
  IoResult<void> merged_run_times(double total_seconds, double compilation_seconds) override;

 private:
  IoResult<void> write_outcome(const TestDescriptor& desc, const TestOutcome& outcome);
  IoResult<void> write_exec_time(const TestDescriptor& desc, Nanos exec_time);

  ConsoleOutput out_;
  bool colour_;
  bool parallel_;
  std::optional<TimeThresholds> thresholds_;
  std::size_t name_width_;
};

}  // namespace runner
