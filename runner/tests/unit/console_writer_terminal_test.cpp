// The console writers against their terminal: listings, the merged-run times line, pieces the
// terminal takes in parts, and the first terminal error ending an operation.
#include "runner/report/console_writer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/console_writers.hpp"

namespace runner {
namespace {

using namespace testing_support;

// A pretty listing ends with counts, a terse one with nothing more. The empty line before the
// counts appears only if something was listed, so an empty pretty listing is just "0 tests, 0
// benchmarks". The singular is used for exactly one: "1 test, 0 benchmarks".
TEST(ConsoleWriters, Listing) {
  const auto tests = five_tests();
  TestDescriptor bench = integration_test("bench_one");
  const struct {
    Form form;
    std::vector<std::pair<const TestDescriptor*, const char*>> entries;
    ListingTally tally;
    std::string expected;
  } cases[] = {
      {Form::pretty,
       {{&tests[4], "test"}},
       {1, 0, 0},
       "write_log_line_creates_file_and_appends_content: test\n\n1 test, 0 benchmarks\n"},
      {Form::pretty, {}, {0, 0, 0}, "0 tests, 0 benchmarks\n"},
      {Form::pretty,
       {{&tests[0], "test"}, {&bench, "benchmark"}},
       {1, 1, 0},
       "file_write_succeeds_regardless_of_mirror_to_console_setting: test\n"
       "bench_one: benchmark\n\n1 test, 1 benchmark\n"},
      {Form::pretty,
       {{&bench, "benchmark"}},
       {0, 1, 0},
       "bench_one: benchmark\n\n0 tests, 1 benchmark\n"},
      {Form::terse,
       {{&tests[0], "test"}, {&bench, "benchmark"}},
       {1, 1, 0},
       "file_write_succeeds_regardless_of_mirror_to_console_setting: test\nbench_one: benchmark\n"},
      {Form::terse, {}, {0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    Recording rec;
    const auto writer = make_writer(c.form, rec, Settings().one_thread());
    ASSERT_TRUE(is_ok(writer->listing_start()));
    for (const auto& [desc, kind_word] : c.entries) {
      ASSERT_TRUE(is_ok(writer->listed_test(*desc, kind_word)));
      // Each entry must be flushed by the time its call returns, so that a reader of the listing
      // sees it without waiting for the end.
      EXPECT_FALSE(rec.unflushed);
    }
    ASSERT_TRUE(is_ok(writer->listing_end(c.tally)));
    EXPECT_EQ(rec.text, c.expected) << form_name(c.form);
    EXPECT_FALSE(rec.unflushed);
  }
  // The five tests of a pretty listing end with the counts after an empty line.
  Recording rec;
  // This part never calls listing_start, and the empty line before the counts is still expected:
  // the listed tests alone decide it.
  const auto writer = make_writer(Form::pretty, rec, Settings().one_thread());
  for (const TestDescriptor& desc : tests) {
    ASSERT_TRUE(is_ok(writer->listed_test(desc, "test")));
  }
  ASSERT_TRUE(is_ok(writer->listing_end({5, 0, 0})));
  EXPECT_EQ(rec.text,
            "file_write_succeeds_regardless_of_mirror_to_console_setting: test\n"
            "rotation_removes_oldest_file_when_max_files_exceeded: test\n"
            "rotation_triggers_when_active_log_reaches_max_bytes: test\n"
            "write_log_line_appends_multiple_lines_to_same_file: test\n"
            "write_log_line_creates_file_and_appends_content: test\n"
            "\n5 tests, 0 benchmarks\n");
}

// Both forms share this line, and it needs no run_start before it. Seconds get two decimals, so
// 12.345 is written as 12.35 and 0.5 as 0.50.
TEST(ConsoleWriters, MergedRunTimesLine) {
  for (const Form form : {Form::pretty, Form::terse}) {
    Recording rec;
    ASSERT_TRUE(is_ok(make_writer(form, rec)->merged_run_times(12.345, 0.5)));
    EXPECT_EQ(rec.text, "merged doctests: 12.35s in total, 0.50s compiling\n");
  }
}

TEST(ConsoleWriters, WritesEveryByteOfAPiece) {
  Recording rec;
  // The terminal takes at most three bytes at a time, so the writer has to go on with the rest of
  // a piece until all of it is out. Stopping after one partial write would cut the line short.
  rec.max_chunk = 3;
  const auto writer = make_writer(Form::pretty, rec, Settings().with_colour());
  ASSERT_TRUE(is_ok(writer->run_start(5, 7)));
  ASSERT_TRUE(
      is_ok(writer->test_result(integration_test("t"), TestOutcome::ok(), std::nullopt, "", {})));
  EXPECT_EQ(rec.text, "\nrunning 5 tests (shuffle seed: 7)\ntest t ... <fg 2>ok<reset>\n");

  // A terminal that takes nothing ends the piece with an error instead of trying for ever.
  Recording stuck;
  // With no byte ever accepted, repeating the write would make no progress, so the writer has to
  // treat it as an I/O error.
  stuck.max_chunk = 0;
  const IoResult<void> result = make_writer(Form::terse, stuck)->run_start(5, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::make_error_code(std::errc::io_error));
}

// Every call of the terminal in turn fails: the operation returns that error unchanged, calls the
// terminal no more, and what was written before stays a prefix of the full output.
TEST(ConsoleWriters, FirstTerminalErrorEndsTheOperation) {
  TimeThresholds thresholds;
  TestDescriptor ignored = integration_test("ign");
  ignored.ignore = true;
  ignored.ignore_message = "why";
  TestDescriptor bench = integration_test("bench");
  bench.padding = NamePadding::pad_on_right;
  const TestDescriptor ok = integration_test("ok");
  const TestDescriptor failed = integration_test("failed");
  // One passed, one failed and one timed-out test, each with output, make run_end write all its
  // kinds of sections, so terminal calls inside each of them get their turn to fail.
  RunTally tally = TallyBuilder()
                       .show_output()
                       .pass("ok", "said hello\n")
                       .fail("failed", "boom\nnote: because")
                       .time_fail("slow", "late")
                       .done();
  // The list of ignored tests and the count beside it are separate fields and have to be changed
  // together.
  tally.ignores.push_back({ignored, ""});
  ++tally.ignored;

  using Step = std::function<std::error_code(ReportWriter&)>;
  const auto err = [](const auto& result) { return result.error(); };
  const auto result_step = [err](const TestDescriptor& desc, TestOutcome outcome,
                                 std::optional<Nanos> time) -> Step {
    // Captures by value, because the parameters are gone by the time the step runs. The steps
    // written out in the lists below may capture by reference, since they use locals that outlive
    // the lists.
    return [=](ReportWriter& w) { return err(w.test_result(desc, outcome, time, "", {})); };
  };
  // The steps follow the order of a real run, each test_start before its result, because the
  // writer keeps state from one call to the next.
  const std::vector<Step> run = {
      [&](ReportWriter& w) { return err(w.run_start(5, 3)); },
      [&](ReportWriter& w) { return err(w.test_start(ok)); },
      result_step(ok, TestOutcome::ok(), milliseconds(1'200)),
      [&](ReportWriter& w) { return err(w.test_long_running(failed)); },
      result_step(failed, TestOutcome::failed_with("because"), milliseconds(600)),
      result_step(ignored, TestOutcome::ignored(), std::nullopt),
      [&](ReportWriter& w) { return err(w.test_start(bench)); },
      result_step(bench, TestOutcome::benchmark({1'500, 3, 0, 2}), std::nullopt),
      [&](ReportWriter& w) { return err(w.run_end(tally)); },
  };
  const std::vector<Step> listing = {
      [&](ReportWriter& w) { return err(w.listing_start()); },
      [&](ReportWriter& w) { return err(w.listed_test(ok, "test")); },
      [&](ReportWriter& w) { return err(w.listed_test(bench, "benchmark")); },
      [&](ReportWriter& w) {
        return err(w.listing_end({1, 1, 0}));
      },
  };
  // One thread makes test_start write the name line. Colour, times and a width of 8, which pads
  // "bench" by three spaces, bring in further output that can fail.
  const Settings settings = Settings().with_colour().one_thread().times(thresholds).width(8);
  for (const Form form : {Form::pretty, Form::terse}) {
    for (const auto* steps : {&run, &listing}) {
      // The undisturbed run supplies both the number of terminal calls to try and the full text
      // that the broken runs are compared with.
      Recording clean;
      {
        const auto writer = make_writer(form, clean, settings);
        for (const Step& step : *steps) {
          // An error code converts to true when it holds an error, so this asserts success.
          ASSERT_FALSE(step(*writer));
        }
      }
      // Calls are counted from 1. If the clean run makes 40 calls, 40 runs follow, and each has a
      // new writer and recording so that no state carries over from the run before.
      for (std::size_t fail_at = 1; fail_at <= clean.calls; ++fail_at) {
        SCOPED_TRACE(std::string(form_name(form)) + ", call " + std::to_string(fail_at) + " fails");
        Recording rec;
        rec.fail_at = fail_at;
        const auto writer = make_writer(form, rec, settings);
        std::error_code returned;
        for (const Step& step : *steps) {
          returned = step(*writer);
          if (returned) {
            break;  // the driver stops at the first error
          }
        }
        // A writer that swallowed the failure would leave the last step without an error, and this
        // comparison would show it. The two checks after it catch further calls to the terminal
        // and text that was reordered or written twice.
        EXPECT_EQ(returned, rec.error);
        EXPECT_EQ(rec.calls_after_failure, 0u);
        EXPECT_TRUE(clean.text.starts_with(rec.text));
      }
    }
  }
}
}  // namespace
}  // namespace runner
