/*
 * Pins down, byte for byte, the JSON lines that the event writer produces while tests are listed
 * and run. The fixture hands the writer a terminal that records writes and flushes in log_. A test
 * usually calls one operation and then line(), which checks the write pattern, returns the text
 * and empties the log; result_line does both for a test result. String escaping is first checked
 * by itself, and the last tests use fields of the same log to make the terminal fail or take only
 * part of a line.
 */
#include "runner/report/json_writer.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/outcome_kind.hpp"

#include "support/recording_terminal.hpp"

#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "runner/text/json_text.hpp"

namespace runner {
namespace {

using testing_support::is_ok;

using std::chrono::nanoseconds;
using testing_support::Recording;
using testing_support::RecordingTerminal;

// Fields not set here keep their defaults, so tests that need a location or an ignore message fill
// them in afterwards.
TestDescriptor test_named(std::string_view name) {
  TestDescriptor desc;
  desc.name = name;
  desc.kind = TestKind::integration;
  return desc;
}

class JsonWriterTest : public ::testing::Test {
 protected:
  // The single line the last operation wrote, checked to have gone out in one write followed by
  // one flush; forgets it so that the next operation starts afresh.
  std::string line() {
    // These are EXPECT checks because ASSERT returns without a value, which does not compile in a
    // function returning a string. If the line went out in several pieces, they are still joined
    // and returned.
    EXPECT_EQ(log_.writes.size(), 1u);
    EXPECT_EQ(log_.flushes, 1);
    std::string all;
    for (const auto& w : log_.writes) {
      all += w;
    }
    // A successful operation that is not followed by line() leaves its write in the log, and the
    // next call would then count two.
    log_.writes.clear();
    log_.flushes = 0;
    return all;
  }

  // Reports one result, which must be written without error, and returns its line. The tally
  // carries nothing but show_output; its counts keep their defaults, as a result line shows none
  // of them.
  std::string result_line(const TestDescriptor& desc, const TestOutcome& outcome,
                          std::optional<Nanos> exec_time, std::string_view output,
                          bool show_output = false) {
    RunTally tally;
    tally.show_output = show_output;
    EXPECT_TRUE(is_ok(writer_.test_result(desc, outcome, exec_time, output, tally)));
    return line();
  }

  // Must stay above writer_: members are built in order of declaration, and the writer's terminal
  // is constructed from this log and records into it.
  Recording log_;
  JsonEventWriter writer_{std::make_unique<RecordingTerminal>(log_)};
};

TEST(EscapeJsonString, EscapesExactlyTheListedBytes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain/text ok", "plain/text ok"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\0\x01\x07", 3), "\\u0000\\u0001\\u0007"},
      {"\x0B\x0E\x1F", "\\u000b\\u000e\\u001f"},
      {"\x7F", "\\u007f"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // non-ASCII never as \u
      {"\xFF\x80", "\xFF\x80"},  // bytes above 0x7F pass as they are
      {"a\"b\\c\n", "a\\\"b\\\\c\\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_json_string(c.text), c.expected) << c.text;
  }
}

// The example lines given for the stream, written by the operations that produce them.
TEST_F(JsonWriterTest, WritesTheDocumentedExampleLines) {
  TestDescriptor listed = test_named("write_log_line_creates_file_and_appends_content");
  // The value holds single backslashes, which the writer doubles; the raw string below shows them
  // as they go out.
  listed.source_file = "crates\\app\\tests\\logging_tests.cpp";
  listed.start_line = 27;
  listed.start_col = 4;
  listed.end_line = 27;
  listed.end_col = 51;

  // The operations are stored as callables, so none runs until the loop reaches it and each line
  // can be checked before the next is written.
  struct Case {
    std::function<IoResult<void>()> operation;
    std::string expected;
  };
  // Times go in as nanoseconds and come out as seconds, so 4,200,000 becomes 0.0042. The listing's
  // total is computed from tests and benchmarks, here 5 + 0. The failed test's output appears
  // although a default tally is passed.
  const Case cases[] = {
      {[&] { return writer_.listing_start(); }, R"({ "type": "suite", "event": "discovery" })"},
      {[&] { return writer_.listed_test(listed, "test"); },
       R"({ "type": "test", "event": "discovered", )"
       R"("name": "write_log_line_creates_file_and_appends_content", "ignore": false, )"
       R"("ignore_message": "", "source_path": "crates\\app\\tests\\logging_tests.cpp", )"
       R"("start_line": 27, "start_col": 4, "end_line": 27, "end_col": 51 })"},
      {[&] {
         return writer_.listing_end(ListingTally{5, 0, 0});
       },
       R"({ "type": "suite", "event": "completed", "tests": 5, "benchmarks": 0, "total": 5, )"
       R"("ignored": 0 })"},
      {[&] { return writer_.run_start(5, std::nullopt); },
       R"({ "type": "suite", "event": "started", "test_count": 5 })"},
      {[&] {
         return writer_.test_start(
             test_named("rotation_triggers_when_active_log_reaches_max_bytes"));
       },
       R"({ "type": "test", "event": "started", )"
       R"("name": "rotation_triggers_when_active_log_reaches_max_bytes" })"},
      {[&] {
         return writer_.test_result(
             test_named("write_log_line_appends_multiple_lines_to_same_file"), TestOutcome::ok(),
             std::nullopt, "", RunTally{});
       },
       R"({ "type": "test", "name": "write_log_line_appends_multiple_lines_to_same_file", )"
       R"("event": "ok" })"},
      {[&] {
         return writer_.test_result(
             test_named("write_log_line_appends_multiple_lines_to_same_file"),
             TestOutcome::failed(), nanoseconds(4'200'000), "a\"b\n", RunTally{});
       },
       R"({ "type": "test", "name": "write_log_line_appends_multiple_lines_to_same_file", )"
       R"("event": "failed", "exec_time": 0.0042, "stdout": "a\"b\n" })"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(is_ok(c.operation()));
    EXPECT_EQ(line(), c.expected + "\n");
  }

  RunTally tally;
  tally.total = 5;
  tally.passed = 5;
  tally.total_time = nanoseconds(21'700'000);
  // The result holds two answers: whether the line could be written and, inside it, whether the
  // run succeeded. The total set above has no field of its own in this line.
  const IoResult<bool> success = writer_.run_end(tally);
  ASSERT_TRUE(is_ok(success));
  EXPECT_TRUE(*success);
  EXPECT_EQ(line(), R"({ "type": "suite", "event": "ok", "passed": 5, "failed": 0, "ignored": 0, )"
                    R"("measured": 0, "filtered_out": 0, "exec_time": 0.0217 })"
                    "\n");
}

// Which of "exec_time", "stdout" and the extra field a result line carries, and in which order.
TEST_F(JsonWriterTest, ResultLineFieldsFollowOutcomeOutputAndOptions) {
  TestDescriptor plain = test_named("t");
  TestDescriptor ignored_with_message = test_named("t");
  ignored_with_message.ignore = true;
  ignored_with_message.ignore_message = "slow";

  struct Case {
    const char* what;
    // A reference is enough, as both descriptors outlive the table.
    const TestDescriptor& desc;
    TestOutcome outcome;
    std::optional<Nanos> exec_time;
    std::string output;
    bool show_output;
    std::string expected_tail;  // after "{ "type": "test", "name": "t", "
  };
  // Output appears if there is some and the test failed or show_output is on. A missing time
  // leaves exec_time out, while a measured zero is written as 0. Whole seconds have no decimal
  // point (2,000,000,000 ns gives 2), and small times have no exponent (12,000 ns gives 0.000012).
  // The extra field comes last: a failure's message is taken from the outcome, an ignored test's
  // from the descriptor, and an exceeded time limit is a failed event with a reason.
  const Case cases[] = {
      {"ok, printed, output hidden", plain, TestOutcome::ok(), std::nullopt, "hi\n", false,
       R"("event": "ok" })"},
      {"ok, printed, output shown", plain, TestOutcome::ok(), std::nullopt, "hi\n", true,
       R"("event": "ok", "stdout": "hi\n" })"},
      {"ok, silent, output shown", plain, TestOutcome::ok(), std::nullopt, "", true,
       R"("event": "ok" })"},
      {"failed, printed, option off", plain, TestOutcome::failed(), std::nullopt, "x", false,
       R"("event": "failed", "stdout": "x" })"},
      {"failed, silent", plain, TestOutcome::failed(), std::nullopt, "", true,
       R"("event": "failed" })"},
      {"failed with message, whole-second time", plain, TestOutcome::failed_with("boom"),
       nanoseconds(2'000'000'000), "out", false,
       R"("event": "failed", "exec_time": 2, "stdout": "out", "message": "boom" })"},
      {"time limit, all parts present", plain, TestOutcome::time_limit_exceeded(),
       nanoseconds(12'000), "late", false,
       R"("event": "failed", "exec_time": 0.000012, "stdout": "late", )"
       R"("reason": "time limit exceeded" })"},
      {"time limit, no time, silent", plain, TestOutcome::time_limit_exceeded(), std::nullopt, "",
       false, R"("event": "failed", "reason": "time limit exceeded" })"},
      {"ok, zero time", plain, TestOutcome::ok(), nanoseconds(0), "", false,
       R"("event": "ok", "exec_time": 0 })"},
      {"ignored without message", plain, TestOutcome::ignored(), std::nullopt, "", false,
       R"("event": "ignored" })"},
      {"ignored with message", ignored_with_message, TestOutcome::ignored(), std::nullopt, "",
       false, R"("event": "ignored", "message": "slow" })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_line(c.desc, c.outcome, c.exec_time, c.output, c.show_output),
              R"({ "type": "test", "name": "t", )" + c.expected_tail + "\n")
        << c.what;
  }
}

TEST_F(JsonWriterTest, EscapesNamesMessagesAndOutput) {
  // Split after \x0B because a hex escape takes in every hex digit that follows, and the letter d
  // is one.
  const std::string tricky =
      "q\"b\\t\tr\rv\x0B"
      "d\x7F/\xC3\xA9";
  // The last two bytes stand outside the raw string, where \x would be kept as plain characters.
  const std::string escaped = R"(q\"b\\t\tr\rv\u000bd\u007f/)"
                              "\xC3\xA9";
  TestDescriptor desc = test_named(tricky);
  // The same text serves as name, output and message, so all three must pass through the same
  // escaping.
  EXPECT_EQ(result_line(desc, TestOutcome::failed_with(tricky), std::nullopt, tricky),
            R"({ "type": "test", "name": ")" + escaped + R"(", "event": "failed", "stdout": ")" +
                escaped + R"(", "message": ")" + escaped + "\" }\n");
}

TEST_F(JsonWriterTest, InvalidUtf8BecomesReplacementCharacter) {
  // Output is decoded lossily; names and messages are too, so the line stays valid UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  // Each bad byte here is invalid in its own way: 0xFF never occurs in UTF-8, 0xC3 starts a
  // sequence that does not go on, and 0x80 continues one that never began. Each becomes one
  // U+FFFD. escape_json_string lets such bytes through, so the replacement is a separate step.
  TestDescriptor desc = test_named("n\xFF");
  EXPECT_EQ(result_line(desc, TestOutcome::failed_with("m\xC3"), std::nullopt, "a\x80z"),
            R"({ "type": "test", "name": "n)" + replacement +
                R"(", "event": "failed", "stdout": "a)" + replacement + R"(z", "message": "m)" +
                replacement + "\" }\n");
}

TEST_F(JsonWriterTest, ShuffledRunStartCarriesSeed) {
  // The largest 64-bit unsigned value must keep all its digits; sent through a double it would be
  // rounded up to 18446744073709551616.
  ASSERT_TRUE(is_ok(writer_.run_start(3, 18446744073709551615u)));
  EXPECT_EQ(line(), R"({ "type": "suite", "event": "started", "test_count": 3, )"
                    R"("shuffle_seed": 18446744073709551615 })"
                    "\n");
}

TEST_F(JsonWriterTest, TimeoutNoticeNamesTheTest) {
  ASSERT_TRUE(is_ok(writer_.test_timeout_notice(test_named("slow"))));
  // The event comes before the name here, as in the started line; a result line has them the other
  // way round.
  EXPECT_EQ(line(), "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"slow\" }\n");
}

TEST_F(JsonWriterTest, RunEndReportsFailureAndCounts) {
  // All five counts differ, so two swapped fields would show up in the line.
  RunTally tally;
  tally.passed = 4;
  tally.failed = 1;  // a time-limit failure counts here like any other
  tally.ignored = 2;
  tally.measured = 3;
  tally.filtered_out = 6;
  tally.total_time = nanoseconds(1'500'000);
  const IoResult<bool> success = writer_.run_end(tally);
  ASSERT_TRUE(is_ok(success));
  // A single failed test makes the run unsuccessful, yet the call itself still succeeds.
  EXPECT_FALSE(*success);
  EXPECT_EQ(line(),
            R"({ "type": "suite", "event": "failed", "passed": 4, "failed": 1, "ignored": 2, )"
            R"("measured": 3, "filtered_out": 6, "exec_time": 0.0015 })"
            "\n");
}

TEST_F(JsonWriterTest, EmptyRunAndEmptyListing) {
  ASSERT_TRUE(is_ok(writer_.run_start(0, std::nullopt)));
  EXPECT_EQ(line(), "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 0 }\n");
  RunTally tally;
  // A time of zero is set on purpose: it is written as 0, whereas a tally without a time has no
  // exec_time field at all.
  tally.total_time = nanoseconds(0);
  const IoResult<bool> success = writer_.run_end(tally);
  ASSERT_TRUE(is_ok(success));
  // Success means that no test failed, so a run with no tests counts as one.
  EXPECT_TRUE(*success);
  EXPECT_EQ(line(), R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, )"
                    R"("measured": 0, "filtered_out": 0, "exec_time": 0 })"
                    "\n");

  ASSERT_TRUE(is_ok(writer_.listing_end(ListingTally{})));
  EXPECT_EQ(line(), R"({ "type": "suite", "event": "completed", "tests": 0, "benchmarks": 0, )"
                    R"("total": 0, "ignored": 0 })"
                    "\n");
}

TEST_F(JsonWriterTest, RunEndWithoutTotalTimeLeavesItOut) {
  // A number made up for a time nobody measured would be a wrong figure, not a missing one.
  const IoResult<bool> success = writer_.run_end(RunTally{});
  ASSERT_TRUE(is_ok(success));
  EXPECT_EQ(line(), R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, )"
                    R"("measured": 0, "filtered_out": 0 })"
                    "\n");
}

TEST_F(JsonWriterTest, ListedEntriesShowKindAndIgnoreMessage) {
  TestDescriptor bench = test_named("b\"ench");
  bench.ignore = true;
  bench.ignore_message = "needs \"hardware\"";
  bench.source_file = "src/b.cpp";
  bench.start_line = 1;
  bench.start_col = 2;
  bench.end_line = 3;
  bench.end_col = 40;
  // The type in the line comes from this argument and not from the descriptor, whose kind
  // test_named set to integration. Unlike a result line, a listed entry has its ignore_message
  // field even when there is no message.
  ASSERT_TRUE(is_ok(writer_.listed_test(bench, "benchmark")));
  EXPECT_EQ(line(),
            R"({ "type": "benchmark", "event": "discovered", "name": "b\"ench", "ignore": true, )"
            R"("ignore_message": "needs \"hardware\"", "source_path": "src/b.cpp", )"
            R"("start_line": 1, "start_col": 2, "end_line": 3, "end_col": 40 })"
            "\n");

  // The values are tests, benchmarks and ignored, in that order. The total is 2 + 1 = 3; ignored
  // entries are not added again.
  ASSERT_TRUE(is_ok(writer_.listing_end(ListingTally{2, 1, 1})));
  EXPECT_EQ(line(), R"({ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 1, )"
                    R"("total": 3, "ignored": 1 })"
                    "\n");
}

TEST_F(JsonWriterTest, BenchmarkResultHasItsOwnLine) {
  BenchSamples samples;
  samples.median = 1234.5;
  samples.deviation = 0;
  samples.sum = 99;
  // The sum, the time of 5 ns and the output "x" are all passed in but do not reach the line. The
  // type is "bench" here, while the listing above says "benchmark".
  EXPECT_EQ(result_line(test_named("b"), TestOutcome::benchmark(samples), nanoseconds(5), "x"),
            R"({ "type": "bench", "name": "b", "median": 1234.5, "deviation": 0 })"
            "\n");
  // An optional extra: the field is written only once a value is set, and under the name
  // mib_per_second.
  samples.mb_per_second = 42;
  EXPECT_EQ(result_line(test_named("b"), TestOutcome::benchmark(samples), std::nullopt, ""),
            R"({ "type": "bench", "name": "b", "median": 1234.5, "deviation": 0, )"
            R"("mib_per_second": 42 })"
            "\n");
}

TEST_F(JsonWriterTest, MergedRunTimesLine) {
  // Both times are plain numbers written as given, with no conversion from nanoseconds as for the
  // times in a tally.
  ASSERT_TRUE(is_ok(writer_.merged_run_times(1.5, 0.25)));
  EXPECT_EQ(line(), "{ \"type\": \"report\", \"total_time\": 1.5, \"compilation_time\": 0.25 }\n");
}

TEST_F(JsonWriterTest, WriteAndFlushErrorsReturnUnchanged) {
  const std::error_code pipe = last_os_error(EPIPE);
  // Stays set for both calls below. In run_end the error takes the place of the success flag, so
  // callers must check for it before reading the flag.
  log_.write_error = pipe;
  EXPECT_EQ(writer_.test_start(test_named("t")).error(), pipe);
  EXPECT_EQ(writer_.run_end(RunTally{}).error(), pipe);
  EXPECT_EQ(log_.flushes, 0);  // a line that did not go out is not flushed

  // Writing has to work again, since the flush, and with it the flush error, is reached only after
  // the line has gone out.
  log_.write_error = {};
  const std::error_code full = last_os_error(ENOSPC);
  log_.flush_error = full;
  EXPECT_EQ(writer_.listing_start().error(), full);
}

TEST_F(JsonWriterTest, ShortWritesDeliverTheWholeLine) {
  // Each write now takes at most 7 bytes, so the writer must go on with the rest until the line is
  // out: its 42 bytes need at least six writes. That rules out line(), which expects a single
  // write, so the pieces are joined by hand.
  log_.max_chunk = 7;
  ASSERT_TRUE(is_ok(writer_.listing_start()));
  std::string all;
  for (const auto& w : log_.writes) {
    all += w;
  }
  EXPECT_EQ(all, "{ \"type\": \"suite\", \"event\": \"discovery\" }\n");

  // A terminal that takes nothing and reports nothing would otherwise be retried forever.
  log_.max_chunk = 0;
  // A write that takes no bytes and reports no error is turned into io_error, which ends the loop.
  EXPECT_EQ(writer_.listing_start().error(), std::make_error_code(std::errc::io_error));
}

}  // namespace
}  // namespace runner
