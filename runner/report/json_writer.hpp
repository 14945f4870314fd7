#pragma once
// JsonEventWriter: the report of the json format, for runs and for listings alike. Every report
// operation writes one JSON object on one line of standard output, assembled in memory and
// written at once, then flushed, so a reading program sees each event as it happens. The writer
// keeps no state between calls: each line comes from the operation's own arguments.

#include <memory>

#include "runner/report/report_writer.hpp"
#include "runner/terminal/report_terminal.hpp"

namespace runner {

class JsonEventWriter final : public ReportWriter {
 public:
  // Writes through out (standard output; its colour operations are never used). out is not null.
  explicit JsonEventWriter(std::unique_ptr<ReportTerminal> out);

  // Each operation writes its one line and returns the terminal's write or flush error
  // unchanged; the line is then lost. Content never makes a line fail.

  // { "type": "suite", "event": "discovery" }
  IoResult<void> listing_start() override;
  // { "type": kind_word, "event": "discovered", "name", "ignore", "ignore_message" ("" when
  // there is none), "source_path", "start_line", "start_col", "end_line", "end_col" }
  IoResult<void> listed_test(const TestDescriptor& desc, std::string_view kind_word) override;
  // { "type": "suite", "event": "completed", "tests", "benchmarks", "total", "ignored" }
  IoResult<void> listing_end(const ListingTally& tally) override;

  // { "type": "suite", "event": "started", "test_count" [, "shuffle_seed" when shuffled] }
  IoResult<void> run_start(std::uint64_t test_count,
                           std::optional<std::uint64_t> shuffle_seed) override;
  // { "type": "test", "event": "started", "name" }
  IoResult<void> test_start(const TestDescriptor& desc) override;
  // { "type": "test", "event": "timeout", "name" }
  IoResult<void> test_timeout_notice(const TestDescriptor& desc) override;
  // A benchmark: { "type": "bench", "name", "median", "deviation" [, "mib_per_second" when not
  // 0] }. Any other outcome: { "type": "test", "name", "event" [, "exec_time" when measured]
  // [, "stdout" when the output is not empty and shown: always unless the outcome is ok, then
  // only with the show-output option] [, "message" or "reason" by outcome] }.
  IoResult<void> test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                             std::optional<Nanos> exec_time, const CapturedOutput& output,
                             const RunTally& tally) override;
  // { "type": "suite", "event": "ok" or "failed", "passed", "failed", "ignored", "measured",
  // "filtered_out", "exec_time" }; "exec_time" is left out only when the tally has no total
  // time. Returns true exactly when the failed count is zero.
  IoResult<bool> run_end(const RunTally& tally) override;

  // { "type": "report", "total_time", "compilation_time" }, both in seconds.
  IoResult<void> merged_run_times(double total_seconds, double compilation_seconds) override;

 private:
  std::unique_ptr<ReportTerminal> out_;
};

}  // namespace runner
