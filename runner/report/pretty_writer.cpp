/*
 * Turns run and listing events into console lines through a shared console output object. What a
 * test's line looks like depends on the parallel setting: without it the name is written at the
 * start and the outcome completes the line, with it the whole line is written at the result.
 * Outcome words and times are written without a line feed, which test_result adds last. The end of
 * the run prints the captured results from the tally, then the summary.
 */
#include "runner/report/pretty_writer.hpp"

#include <string>
#include <utility>

#include "runner/report/result_log.hpp"
#include "runner/text/text.hpp"

namespace runner {

// The colour setting is used twice: the output object gets it for its own writes, and the copy
// kept here decides whether write_exec_time consults the thresholds.
PrettyReportWriter::PrettyReportWriter(std::unique_ptr<ReportTerminal> terminal,
                                       ConsoleSettings settings)
    : out_(std::move(terminal), settings.colour),
      colour_(settings.colour),
      parallel_(settings.parallel),
      thresholds_(settings.thresholds),
      name_width_(settings.name_width) {}

IoResult<void> PrettyReportWriter::listing_start() {
  return {};
}

IoResult<void> PrettyReportWriter::listed_test(const TestDescriptor& desc,
                                               std::string_view kind_word) {
  return out_.write_listed_test(desc, kind_word);
}

IoResult<void> PrettyReportWriter::listing_end(const ListingTally& tally) {
  // Only a count of exactly 1 stays singular, so one test and no benchmarks read "1 test, 0
  // benchmarks".
  const auto phrase = [](std::uint64_t count, std::string_view word) {
    std::string text = std::to_string(count) + " ";
    text += word;
    if (count != 1) {
      text += 's';
    }
    return text;
  };
  // The blank line sets the counts apart from the entries above; an empty listing has no entries
  // and goes without it.
  if (tally.tests != 0 || tally.benchmarks != 0) {
    DORVANE_TRY(out_.write_plain("\n"));
  }
  return out_.write_plain(phrase(tally.tests, "test") + ", " +
                          phrase(tally.benchmarks, "benchmark") + "\n");
}

IoResult<void> PrettyReportWriter::run_start(std::uint64_t test_count,
                                             std::optional<std::uint64_t> shuffle_seed) {
  return out_.write_run_start(test_count, shuffle_seed);
}

IoResult<void> PrettyReportWriter::test_start(const TestDescriptor& desc) {
  // With one test thread the outcome completes this line at the result; with more, results
  // arrive in completion order and each writes its whole line then.
  if (parallel_) {
    return {};
  }
  return out_.write_test_name_line(desc, name_width_);
}

IoResult<void> PrettyReportWriter::test_timeout_notice(const TestDescriptor& desc) {
  return out_.write_timeout_notice(desc);
}

// Writes the outcome word alone and leaves the line open, because an execution time may still
// follow it.
IoResult<void> PrettyReportWriter::write_outcome(const TestDescriptor& desc,
                                                 const TestOutcome& outcome) {
  switch (outcome.kind) {
    case TestOutcome::Kind::ok:
      return out_.write_coloured("ok", colour::green);
    case TestOutcome::Kind::failed:
    case TestOutcome::Kind::failed_with_message:
      return out_.write_coloured("FAILED", colour::red);
    case TestOutcome::Kind::ignored:
      if (desc.ignore_message) {
        return out_.write_coloured("ignored, " + std::string(*desc.ignore_message), colour::yellow);
      }
      return out_.write_coloured("ignored", colour::yellow);
    case TestOutcome::Kind::time_limit_exceeded:
      return out_.write_coloured("FAILED (time limit exceeded)", colour::red);
    case TestOutcome::Kind::bench:
      DORVANE_TRY(out_.write_coloured("bench", colour::cyan));
      // Only the word "bench" is coloured; the figures after it are plain.
      return out_.write_plain(": " + bench_samples_text(outcome.bench));
  }
  return {};
}

// Needs thresholds_ to be set, as it is dereferenced without a check here; test_result makes sure
// of that before the call. The time is shown with three decimals in angle brackets.
IoResult<void> PrettyReportWriter::write_exec_time(const TestDescriptor& desc, Nanos exec_time) {
  const std::string text = " <" + seconds_with_decimals(exec_time, 3) + ">";
  if (colour_) {
    // The critical limit is asked first, so a time that meets both limits is red and not yellow.
    // Without colour neither is asked, and the time is printed plain.
    if (thresholds_->is_critical(desc, exec_time)) {
      return out_.write_coloured(text, colour::red);
    }
    if (thresholds_->is_warn(desc, exec_time)) {
      return out_.write_coloured(text, colour::yellow);
    }
  }
  return out_.write_plain(text);
}

IoResult<void> PrettyReportWriter::test_result(const TestDescriptor& desc,
                                               const TestOutcome& outcome,
                                               std::optional<Nanos> exec_time,
                                               const CapturedOutput&, const RunTally&) {
  if (parallel_) {
    // test_start wrote nothing in this mode, so the name goes out now, directly before its
    // outcome. Otherwise the name is already on the open line.
    DORVANE_TRY(out_.write_test_name_line(desc, name_width_));
  }
  DORVANE_TRY(write_outcome(desc, outcome));
  // Both are needed: a measured time stays hidden when no thresholds were configured, and a result
  // without a measurement shows none.
  if (thresholds_ && exec_time) {
    DORVANE_TRY(write_exec_time(desc, *exec_time));
  }
  return out_.write_plain("\n");
}

IoResult<bool> PrettyReportWriter::run_end(const RunTally& tally) {
  if (tally.show_output) {
    DORVANE_TRY(out_.write_results_section("successes", tally.successes));
  }
  // Timed-out tests have a section apart from the other failures, and either section is left out
  // when its list is empty. The summary follows in every case, unless an earlier write failed.
  if (tally.failed != 0) {
    if (!tally.failures.empty()) {
      DORVANE_TRY(out_.write_results_section("failures", tally.failures));
    }
    if (!tally.time_failures.empty()) {
      DORVANE_TRY(
          out_.write_results_section("failures (time limit exceeded)", tally.time_failures));
    }
  }
  DORVANE_TRY(out_.write_summary(tally));
  return tally.failed == 0;
}

IoResult<void> PrettyReportWriter::merged_run_times(double total_seconds,
                                                    double compilation_seconds) {
  return out_.write_merged_run_times(total_seconds, compilation_seconds);
}

}  // namespace runner
