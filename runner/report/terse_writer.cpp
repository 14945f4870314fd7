/*
 * Writes the compact console report while keeping track of the current progress line. run_start
 * stores the total, then test_result turns an outcome into a one-character short result, a failure
 * line or a benchmark line. column_ tells how full the progress line is, and results_written_
 * gives the running count printed at its end. run_end adds the results sections and the summary
 * from the tally it is given.
 */
#include "runner/report/terse_writer.hpp"

#include <string>
#include <utility>

#include "runner/report/result_log.hpp"

namespace runner {

namespace {

// Short results on one progress line before its mark.
constexpr std::uint64_t progress_line_length = 87;

}  // namespace

TerseReportWriter::TerseReportWriter(std::unique_ptr<ReportTerminal> terminal,
                                     const ConsoleSettings& settings)
    : out_(std::move(terminal), settings.colour),
      parallel_(settings.parallel),
      name_width_(settings.name_width) {}

IoResult<void> TerseReportWriter::listing_start() {
  return {};
}

IoResult<void> TerseReportWriter::listed_test(const TestDescriptor& desc,
                                              std::string_view kind_word) {
  return out_.write_listed_test(desc, kind_word);
}

IoResult<void> TerseReportWriter::listing_end(const ListingTally&) {
  return {};
}

IoResult<void> TerseReportWriter::run_start(std::uint64_t test_count,
                                            std::optional<std::uint64_t> shuffle_seed) {
  // Kept for the progress marks and for the single-test check in run_end.
  run_total_ = test_count;
  return out_.write_run_start(test_count, shuffle_seed);
}

IoResult<void> TerseReportWriter::test_start(const TestDescriptor& desc) {
  // Tests get no name line; a benchmark run on the only test thread does, so that its figures
  // complete the line at its result.
  if (!parallel_ && desc.padding == NamePadding::pad_on_right) {
    return out_.write_test_name_line(desc, name_width_);
  }
  return {};
}

IoResult<void> TerseReportWriter::test_long_running(const TestDescriptor& desc) {
  return out_.write_long_running(desc);
}

// Ends the current progress line with the count so far: " 87/200" after the first 87 short results
// of a run of 200 tests.
IoResult<void> TerseReportWriter::write_progress_mark() {
  // The counters change only after the mark is out, so a failed write leaves them as they were.
  DORVANE_TRY(out_.write_plain(" " + std::to_string(results_written_) + "/" +
                               std::to_string(run_total_) + "\n"));
  column_ = 0;
  return {};
}

IoResult<void> TerseReportWriter::write_short_result(std::string_view text, std::uint8_t colour) {
  DORVANE_TRY(out_.write_coloured(text, colour));
  ++results_written_;
  ++column_;
  // The 87th short result brings the mark with it, which sets column_ back to 0, so the next one
  // starts a new line.
  if (column_ >= progress_line_length) {
    return write_progress_mark();
  }
  return {};
}

IoResult<void> TerseReportWriter::write_failure_line(const TestDescriptor& desc) {
  // A failure starts a line of its own.
  if (column_ != 0) {
    // The mark goes out before this failure is counted: three short results and then a failure in
    // a run of 10 give " 3/10", and the failure is first included in the mark after that.
    DORVANE_TRY(write_progress_mark());
  }
  // A failure adds to the count but takes no column, as its line ends with its own line feed.
  ++results_written_;
  std::string line(desc.name);
  line += " --- ";
  DORVANE_TRY(out_.write_plain(line));
  DORVANE_TRY(out_.write_coloured("FAILED", colour::red));
  return out_.write_plain("\n");
}

IoResult<void> TerseReportWriter::test_result(const TestDescriptor& desc,
                                              const TestOutcome& outcome, std::optional<Nanos>,
                                              const CapturedOutput&, const RunTally&) {
  switch (outcome.kind) {
    case TestOutcome::Kind::ok:
      return write_short_result(".", colour::green);
    case TestOutcome::Kind::ignored:
      return write_short_result("i", colour::yellow);
    case TestOutcome::Kind::failed:
    case TestOutcome::Kind::failed_with_message:
    case TestOutcome::Kind::time_limit_exceeded:
      return write_failure_line(desc);
    case TestOutcome::Kind::bench:
      // In a parallel run test_start wrote no name, so the whole benchmark line is written here.
      if (parallel_) {
        DORVANE_TRY(out_.write_test_name_line(desc, name_width_));
      }
      DORVANE_TRY(out_.write_coloured("bench", colour::cyan));
      return out_.write_plain(": " + bench_samples_text(outcome.bench) + "\n");
  }
  return {};
}

// The value tells whether the run passed, true when no test failed; an error tells only that the
// report could not be written.
IoResult<bool> TerseReportWriter::run_end(const RunTally& tally) {
  if (tally.show_output) {
    DORVANE_TRY(out_.write_results_section("successes", tally.successes));
  }
  // Time-limit failures show only as their failure lines and in the failed count.
  if (tally.failed != 0) {
    DORVANE_TRY(out_.write_results_section("failures", tally.failures));
  }
  DORVANE_TRY(out_.write_summary(tally));
  // A run of one ignored test also prints its ignore message. run_total_ is checked as well as the
  // list, so a run of ten tests with one ignored prints nothing here.
  if (run_total_ == 1 && tally.ignores.size() == 1 && tally.ignores.front().desc.ignore_message) {
    const TestDescriptor& desc = tally.ignores.front().desc;
    std::string line = "test: ";
    line += desc.name;
    line += ", ignore_message: ";
    line += *desc.ignore_message;
    line += "\n\n";
    DORVANE_TRY(out_.write_plain(line));
  }
  return tally.failed == 0;
}

IoResult<void> TerseReportWriter::merged_run_times(double total_seconds,
                                                   double compilation_seconds) {
  return out_.write_merged_run_times(total_seconds, compilation_seconds);
}

}  // namespace runner
