/*
 * Writes a run or a test listing as a stream of JSON objects, one for each event. The methods
 * share one pattern: fill a fresh JsonLine, finish it and hand it to write_and_flush, whose error
 * goes back to the caller. The terminal is the only state kept, so nothing here checks the order
 * of events; a reader gets them in the order the caller made them. Optional values are mostly left
 * out when absent, so readers must not count on fields such as "exec_time" or "stdout".
 */
#include "runner/report/json_writer.hpp"

#include <utility>

#include "runner/report/flushed_write.hpp"
#include "runner/text/json_text.hpp"
#include "runner/text/text.hpp"

namespace runner {
namespace {

// The "event" word of a test result line. Every kind of failure is "failed"; what sets them apart
// is the extra field after "stdout".
std::string_view outcome_word(TestOutcome::Kind kind) {
  switch (kind) {
    case TestOutcome::Kind::ok:
      return "ok";
    case TestOutcome::Kind::ignored:
      return "ignored";
    case TestOutcome::Kind::failed:
    case TestOutcome::Kind::failed_with_message:
    case TestOutcome::Kind::time_limit_exceeded:
    case TestOutcome::Kind::bench:  // never reaches a test line
      break;
  }
  return "failed";
}

// Adds at most one field. A plain failure gets none, and neither does an ignored test without a
// message. "message" serves both failures and ignored tests, so a reader needs the "event" word to
// know which it has.
void add_extra(JsonLine& line, const TestDescriptor& desc, const TestOutcome& outcome) {
  if (outcome.kind == TestOutcome::Kind::failed_with_message) {
    line.text("message", outcome.message);
  } else if (outcome.kind == TestOutcome::Kind::time_limit_exceeded) {
    line.word("reason", "time limit exceeded");
  } else if (outcome.kind == TestOutcome::Kind::ignored && desc.ignore_message.has_value()) {
    line.text("message", *desc.ignore_message);
  }
}

}  // namespace

JsonEventWriter::JsonEventWriter(std::unique_ptr<ReportTerminal> out) : out_(std::move(out)) {}

IoResult<void> JsonEventWriter::listing_start() {
  JsonLine line;
  line.word("type", "suite").word("event", "discovery");
  return write_and_flush(*out_, line.finish());
}

IoResult<void> JsonEventWriter::listed_test(const TestDescriptor& desc,
                                            std::string_view kind_word) {
  // Unlike a result line, this one has the same fields for every test: a missing ignore message is
  // written as an empty string.
  JsonLine line;
  line.word("type", kind_word)
      .word("event", "discovered")
      .text("name", desc.name)
      .flag("ignore", desc.ignore)
      .text("ignore_message", desc.ignore_message.value_or(std::string_view()))
      .text("source_path", desc.source_file)
      .count("start_line", desc.start_line)
      .count("start_col", desc.start_col)
      .count("end_line", desc.end_line)
      .count("end_col", desc.end_col);
  return write_and_flush(*out_, line.finish());
}

IoResult<void> JsonEventWriter::listing_end(const ListingTally& tally) {
  JsonLine line;
  // Ignored tests are not added to the total: 5 tests and 2 benchmarks give 7, however many are
  // ignored.
  line.word("type", "suite")
      .word("event", "completed")
      .count("tests", tally.tests)
      .count("benchmarks", tally.benchmarks)
      .count("total", tally.tests + tally.benchmarks)
      .count("ignored", tally.ignored);
  return write_and_flush(*out_, line.finish());
}

IoResult<void> JsonEventWriter::run_start(std::uint64_t test_count,
                                          std::optional<std::uint64_t> shuffle_seed) {
  JsonLine line;
  line.word("type", "suite").word("event", "started").count("test_count", test_count);
  // The field appears only for a shuffled run, so its absence means that no seed was given.
  if (shuffle_seed.has_value()) {
    line.count("shuffle_seed", *shuffle_seed);
  }
  return write_and_flush(*out_, line.finish());
}

IoResult<void> JsonEventWriter::test_start(const TestDescriptor& desc) {
  JsonLine line;
  // The result line carries no id that links it to this one; a reader pairs the two by name.
  line.word("type", "test").word("event", "started").text("name", desc.name);
  return write_and_flush(*out_, line.finish());
}

IoResult<void> JsonEventWriter::test_long_running(const TestDescriptor& desc) {
  JsonLine line;
  // "timeout" is not a result. A test that ends over its limit is reported by test_result as
  // "failed" with the reason "time limit exceeded".
  line.word("type", "test").word("event", "timeout").text("name", desc.name);
  return write_and_flush(*out_, line.finish());
}

IoResult<void> JsonEventWriter::test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                            std::optional<Nanos> exec_time,
                                            const CapturedOutput& output, const RunTally& tally) {
  JsonLine line;
  // A benchmark has its own line shape, without "event", "exec_time" or "stdout", and returns
  // before outcome_word, which would call it "failed".
  if (outcome.kind == TestOutcome::Kind::bench) {
    line.word("type", "bench")
        .text("name", desc.name)
        .number("median", shortest_decimal(outcome.bench.median))
        .number("deviation", shortest_decimal(outcome.bench.deviation));
    // Zero means there is no throughput to report, so the field is left out rather than written as
    // 0.
    if (outcome.bench.mb_per_second != 0) {
      line.count("mib_per_second", outcome.bench.mb_per_second);
    }
    return write_and_flush(*out_, line.finish());
  }

  line.word("type", "test").text("name", desc.name);
  line.word("event", outcome_word(outcome.kind));
  if (exec_time.has_value()) {
    line.number("exec_time", duration_seconds_text(*exec_time));
  }
  // A passing test's output is noise unless asked for; anything else may explain the outcome.
  const bool show_output =
      !output.empty() && (tally.show_output || outcome.kind != TestOutcome::Kind::ok);
  // A failed test that printed nothing has no "stdout" field at all, and a passing test with
  // output has one only if tally.show_output is set.
  if (show_output) {
    line.text("stdout", output.str());
  }
  add_extra(line, desc, outcome);
  return write_and_flush(*out_, line.finish());
}

IoResult<bool> JsonEventWriter::run_end(const RunTally& tally) {
  // Only the failed count decides; a run in which all tests were ignored or filtered out is still
  // "ok".
  const bool success = tally.failed == 0;
  JsonLine line;
  line.word("type", "suite")
      .word("event", success ? "ok" : "failed")
      .count("passed", tally.passed)
      .count("failed", tally.failed)
      .count("ignored", tally.ignored)
      .count("measured", tally.measured)
      .count("filtered_out", tally.filtered_out);
  if (tally.total_time.has_value()) {
    line.number("exec_time", duration_seconds_text(*tally.total_time));
  }
  // The answer is returned only once the line is out. If writing fails, the caller gets that error
  // instead of true or false.
  DORVANE_TRY(write_and_flush(*out_, line.finish()));
  return success;
}

IoResult<void> JsonEventWriter::merged_run_times(double total_seconds, double compilation_seconds) {
  JsonLine line;
  // Both times are plain numbers of seconds in their shortest decimal form, in a line of type
  // "report" that stands apart from the suite's own.
  line.word("type", "report")
      .number("total_time", shortest_decimal(total_seconds))
      .number("compilation_time", shortest_decimal(compilation_seconds));
  return write_and_flush(*out_, line.finish());
}

}  // namespace runner
