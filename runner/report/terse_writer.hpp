#pragma once
// TerseReportWriter: the compact console report. One coloured character per passed or ignored
// test, broken into progress lines of at most 87 characters, each ending with a count of the
// results so far; a line of its own per failed test; then the results sections and the summary
// line. A listing is only the entry lines.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runner/report/console_output.hpp"
#include "runner/report/report_writer.hpp"

namespace runner {

class TerseReportWriter final : public ReportWriter {
 public:
  // Execution times are not shown: the settings' thresholds are not used.
  TerseReportWriter(std::unique_ptr<ReportTerminal> terminal, const ConsoleSettings& settings);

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
  // The same line as the pretty report.
  IoResult<void> merged_run_times(double total_seconds, double compilation_seconds) override;

 private:
  IoResult<void> write_short_result(std::string_view text, std::uint8_t colour);
  IoResult<void> write_progress_mark();
  IoResult<void> write_failure_line(const TestDescriptor& desc);

  ConsoleOutput out_;
  bool parallel_;
  std::size_t name_width_;
  std::uint64_t results_written_ = 0;  // short results and failure lines of this run
  std::uint64_t column_ = 0;           // short results on the current progress line
  std::uint64_t run_total_ = 0;        // the count given to run_start
};

}  // namespace runner
