#include "runner/report/console_writer.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"

#include "support/recording_terminal.hpp"

#include <cerrno>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace runner {
namespace {

using testing_support::is_ok;

using std::chrono::milliseconds;
using testing_support::Recording;
using testing_support::RecordingTerminal;

enum class Form { pretty, terse };

// Writer settings, set one by one: Settings().with_colour().one_thread().width(12).
struct Settings {
  bool colour = false;
  bool parallel = true;
  std::optional<TimeThresholds> thresholds;
  std::size_t name_width = 0;

  Settings& with_colour(bool on = true) {
    colour = on;
    return *this;
  }
  Settings& threads(bool more_than_one) {
    parallel = more_than_one;
    return *this;
  }
  Settings& one_thread() { return threads(false); }
  Settings& times(const TimeThresholds& limits) {
    thresholds = limits;
    return *this;
  }
  Settings& width(std::size_t w) {
    name_width = w;
    return *this;
  }
};

std::unique_ptr<ReportWriter> make_writer(Form form, Recording& rec,
                                          const Settings& s = Settings()) {
  auto terminal = std::make_unique<RecordingTerminal>(rec);
  const ConsoleSettings settings{s.colour, s.parallel, s.name_width, s.thresholds};
  if (form == Form::pretty) {
    return std::make_unique<PrettyReportWriter>(std::move(terminal), settings);
  }
  return std::make_unique<TerseReportWriter>(std::move(terminal), settings);
}

const char* form_name(Form form) {
  return form == Form::pretty ? "pretty" : "terse";
}

TestDescriptor integration_test(std::string_view name) {
  TestDescriptor desc;
  desc.name = name;
  desc.kind = TestKind::integration;
  return desc;
}

std::vector<TestDescriptor> five_tests() {
  return {
      integration_test("file_write_succeeds_regardless_of_mirror_to_console_setting"),
      integration_test("rotation_removes_oldest_file_when_max_files_exceeded"),
      integration_test("rotation_triggers_when_active_log_reaches_max_bytes"),
      integration_test("write_log_line_appends_multiple_lines_to_same_file"),
      integration_test("write_log_line_creates_file_and_appends_content"),
  };
}

// Calls the writer as the driver does and keeps the tally as the driver does. Every operation
// must succeed and leave nothing unflushed.
class DriverStandIn {
 public:
  DriverStandIn(ReportWriter& writer, const Recording& rec) : writer_(writer), rec_(rec) {}

  void start(std::uint64_t count, std::optional<std::uint64_t> seed = std::nullopt) {
    tally.total = count;
    check(writer_.run_start(count, seed));
  }

  void finish(const TestDescriptor& desc, const TestOutcome& outcome, std::string output = {},
              std::optional<Nanos> exec_time = std::nullopt) {
    check(writer_.test_start(desc));
    check(writer_.test_result(desc, outcome, exec_time, output, tally));
    count_outcome(tally, desc, outcome, std::move(output));
  }

  bool end(Nanos total_time = milliseconds(20)) {
    tally.total_time = total_time;
    const IoResult<bool> succeeded = writer_.run_end(tally);
    EXPECT_TRUE(is_ok(succeeded)) << succeeded.error().message();
    EXPECT_FALSE(rec_.unflushed) << "run_end left bytes unflushed";
    return succeeded.ok() && *succeeded;
  }

  RunTally tally;

 private:
  void check(const IoResult<void>& result) {
    EXPECT_TRUE(is_ok(result)) << result.error().message();
    EXPECT_FALSE(rec_.unflushed) << "a piece was left unflushed";
  }
  ReportWriter& writer_;
  const Recording& rec_;
};

const std::string ok_summary =
    "\ntest result: ok. 5 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
    "finished in 0.02s\n\n";
const std::string failed_summary =
    "\ntest result: FAILED. 4 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
    "finished in 0.02s\n\n";

TEST(ConsoleWriters, TypicalRunOfFivePassingTests) {
  const std::string pretty_lines =
      "test file_write_succeeds_regardless_of_mirror_to_console_setting ... ok\n"
      "test rotation_removes_oldest_file_when_max_files_exceeded ... ok\n"
      "test rotation_triggers_when_active_log_reaches_max_bytes ... ok\n"
      "test write_log_line_appends_multiple_lines_to_same_file ... ok\n"
      "test write_log_line_creates_file_and_appends_content ... ok\n";
  for (const Form form : {Form::pretty, Form::terse}) {
    for (const bool parallel : {false, true}) {
      SCOPED_TRACE(std::string(form_name(form)) + (parallel ? " parallel" : " one thread"));
      Recording rec;
      const auto writer = make_writer(form, rec, Settings().threads(parallel));
      DriverStandIn run(*writer, rec);
      run.start(5);
      for (const TestDescriptor& desc : five_tests()) {
        run.finish(desc, TestOutcome::ok());
      }
      EXPECT_TRUE(run.end(std::chrono::nanoseconds(19'999'999)));
      const std::string body = form == Form::pretty ? pretty_lines : ".....";
      EXPECT_EQ(rec.text, "\nrunning 5 tests\n" + body + ok_summary);
    }
  }
}

TEST(PrettyReportWriter, NameLineAtStartOnlyWithOneThread) {
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "one thread");
    Recording rec;
    const auto writer = make_writer(Form::pretty, rec, Settings().threads(parallel));
    const TestDescriptor desc = integration_test("write_log_line_creates_file_and_appends_content");
    ASSERT_TRUE(is_ok(writer->test_start(desc)));
    EXPECT_EQ(rec.text,
              parallel ? "" : "test write_log_line_creates_file_and_appends_content ... ");
    ASSERT_TRUE(is_ok(writer->test_result(desc, TestOutcome::ok(), std::nullopt, "", {})));
    EXPECT_EQ(rec.text, "test write_log_line_creates_file_and_appends_content ... ok\n");
  }
}

TEST(PrettyReportWriter, FailedTestWithCapturedOutput) {
  Recording rec;
  const auto writer = make_writer(Form::pretty, rec);
  DriverStandIn run(*writer, rec);
  run.start(5);
  const auto tests = five_tests();
  for (std::size_t i = 0; i < tests.size(); ++i) {
    if (i == 2) {
      run.finish(tests[i], TestOutcome::failed(), "X\n");
    } else {
      run.finish(tests[i], TestOutcome::ok(), "printed by a passing test\n");
    }
  }
  EXPECT_FALSE(run.end());
  EXPECT_EQ(rec.text,
            "\nrunning 5 tests\n"
            "test file_write_succeeds_regardless_of_mirror_to_console_setting ... ok\n"
            "test rotation_removes_oldest_file_when_max_files_exceeded ... ok\n"
            "test rotation_triggers_when_active_log_reaches_max_bytes ... FAILED\n"
            "test write_log_line_appends_multiple_lines_to_same_file ... ok\n"
            "test write_log_line_creates_file_and_appends_content ... ok\n"
            "\nfailures:\n"
            "\n"
            "---- rotation_triggers_when_active_log_reaches_max_bytes stdout ----\n"
            "X\n"
            "\n"
            "\nfailures:\n"
            "    rotation_triggers_when_active_log_reaches_max_bytes\n" +
                failed_summary);
}

TEST(TerseReportWriter, FailureThirdInParallelRun) {
  Recording rec;
  const auto writer = make_writer(Form::terse, rec);
  DriverStandIn run(*writer, rec);
  run.start(5);
  const auto tests = five_tests();
  for (std::size_t i = 0; i < tests.size(); ++i) {
    run.finish(tests[i], i == 2 ? TestOutcome::failed() : TestOutcome::ok());
  }
  EXPECT_FALSE(run.end());
  EXPECT_EQ(rec.text,
            "\nrunning 5 tests\n"
            ".. 2/5\n"
            "rotation_triggers_when_active_log_reaches_max_bytes --- FAILED\n"
            "..\n"
            "failures:\n"
            "\n"
            "failures:\n"
            "    rotation_triggers_when_active_log_reaches_max_bytes\n" +
                failed_summary);
}

// Test names that outlive the descriptors pointing at them.
std::vector<std::string> numbered_names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back("t" + std::to_string(i));
  }
  return names;
}

TEST(TerseReportWriter, ProgressLinesHold87Results) {
  const auto names = numbered_names(200);
  Recording rec;
  const auto writer = make_writer(Form::terse, rec);
  DriverStandIn run(*writer, rec);
  run.start(200);
  for (const std::string& name : names) {
    run.finish(integration_test(name), TestOutcome::ok());
  }
  EXPECT_TRUE(run.end());
  const std::string dots(87, '.');
  EXPECT_EQ(rec.text, "\nrunning 200 tests\n" + dots + " 87/200\n" + dots + " 174/200\n" +
                          std::string(26, '.') +
                          "\ntest result: ok. 200 passed; 0 failed; 0 ignored; 0 measured; 0 "
                          "filtered out; finished in 0.02s\n\n");
}

TEST(TerseReportWriter, FailureRightAfterProgressMarkWritesNoExtraMark) {
  const auto names = numbered_names(87);
  Recording rec;
  const auto writer = make_writer(Form::terse, rec);
  DriverStandIn run(*writer, rec);
  run.start(89);
  for (const std::string& name : names) {
    run.finish(integration_test(name), TestOutcome::ok());
  }
  run.finish(integration_test("broken"), TestOutcome::failed());
  run.finish(integration_test("after"), TestOutcome::ignored());
  EXPECT_EQ(rec.text, "\nrunning 89 tests\n" + std::string(87, '.') +
                          " 87/89\n"
                          "broken --- FAILED\n"
                          "i");
}

TEST(TerseReportWriter, TimeoutNoticeStandsWhereTheOutputIs) {
  Recording rec;
  const auto writer = make_writer(Form::terse, rec);
  DriverStandIn run(*writer, rec);
  run.start(3);
  run.finish(integration_test("a"), TestOutcome::ok());
  ASSERT_TRUE(is_ok(writer->test_timeout_notice(integration_test("slow"))));
  run.finish(integration_test("b"), TestOutcome::ok());
  run.finish(integration_test("slow"), TestOutcome::failed());
  EXPECT_EQ(rec.text,
            "\nrunning 3 tests\n"
            ".test slow has been running for over 60 seconds\n"
            ". 2/3\n"
            "slow --- FAILED\n");
}

TEST(PrettyReportWriter, TimeoutNotice) {
  Recording rec;
  const auto writer = make_writer(Form::pretty, rec);
  ASSERT_TRUE(is_ok(writer->test_timeout_notice(integration_test("slow"))));
  EXPECT_EQ(rec.text, "test slow has been running for over 60 seconds\n");
}

TEST(ConsoleWriters, RunStartLine) {
  const struct {
    std::uint64_t count;
    std::optional<std::uint64_t> seed;
    const char* expected;
  } cases[] = {
      {5, std::nullopt, "\nrunning 5 tests\n"},
      {1, std::nullopt, "\nrunning 1 test\n"},
      {0, std::nullopt, "\nrunning 0 tests\n"},
      {5, 18'446'744'073'709'551'615u, "\nrunning 5 tests (shuffle seed: 18446744073709551615)\n"},
      {1, 0, "\nrunning 1 test (shuffle seed: 0)\n"},
  };
  for (const Form form : {Form::pretty, Form::terse}) {
    for (const auto& c : cases) {
      Recording rec;
      ASSERT_TRUE(is_ok(make_writer(form, rec)->run_start(c.count, c.seed)));
      EXPECT_EQ(rec.text, c.expected) << form_name(form);
    }
  }
}

// A tally as the driver leaves it, for run_end alone.
struct TallyBuilder {
  RunTally tally;
  TallyBuilder& pass(std::string_view name, std::string output = {}) {
    count_outcome(tally, integration_test(name), TestOutcome::ok(), std::move(output));
    return *this;
  }
  TallyBuilder& fail(std::string_view name, std::string output = {}) {
    count_outcome(tally, integration_test(name), TestOutcome::failed(), std::move(output));
    return *this;
  }
  TallyBuilder& time_fail(std::string_view name, std::string output = {}) {
    count_outcome(tally, integration_test(name), TestOutcome::time_limit_exceeded(),
                  std::move(output));
    return *this;
  }
  TallyBuilder& show_output() {
    tally.show_output = true;
    return *this;
  }
  RunTally done() {
    tally.total = tally.passed + tally.failed;
    tally.total_time = std::chrono::milliseconds(61'237);
    return tally;
  }
};

std::string summary(const char* verdict, int passed, int failed) {
  return std::string("\ntest result: ") + verdict + ". " + std::to_string(passed) + " passed; " +
         std::to_string(failed) +
         " failed; 0 ignored; 0 measured; 0 filtered out; finished in 61.24s\n\n";
}

TEST(ConsoleWriters, RunEndSections) {
  const struct {
    const char* what;
    Form form;
    RunTally tally;
    std::string expected;
  } cases[] = {
      {"zero tests", Form::pretty, TallyBuilder().done(), summary("ok", 0, 0)},
      {"zero tests", Form::terse, TallyBuilder().done(), summary("ok", 0, 0)},
      {"no failed test printed: headings back to back, names sorted", Form::pretty,
       TallyBuilder().fail("b").fail("a").done(),
       "\nfailures:\n\nfailures:\n    a\n    b\n" + summary("FAILED", 0, 2)},
      {"blocks in arrival order, names sorted, note continues the line, invalid bytes replaced",
       Form::terse,
       TallyBuilder()
           .fail("zeta", "partial line note: it broke")
           .fail("alpha")
           .fail("mid", "bad \xFF byte\n")
           .done(),
       "\nfailures:\n\n"
       "---- zeta stdout ----\npartial line note: it broke\n"
       "---- mid stdout ----\nbad \xEF\xBF\xBD byte\n\n"
       "\nfailures:\n    alpha\n    mid\n    zeta\n" +
           summary("FAILED", 0, 3)},
      {"only time-limit failures", Form::pretty, TallyBuilder().pass("p").time_fail("slow").done(),
       "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    slow\n" +
           summary("FAILED", 1, 1)},
      {"only time-limit failures", Form::terse, TallyBuilder().pass("p").time_fail("slow").done(),
       "\nfailures:\n\nfailures:\n" + summary("FAILED", 1, 1)},
      {"both failure lists", Form::pretty,
       TallyBuilder().fail("f", "out").time_fail("slow", "late\n").done(),
       "\nfailures:\n\n---- f stdout ----\nout\n\nfailures:\n    f\n"
       "\nfailures (time limit exceeded):\n\n---- slow stdout ----\nlate\n\n"
       "\nfailures (time limit exceeded):\n    slow\n" +
           summary("FAILED", 0, 2)},
      {"show output without successes", Form::pretty, TallyBuilder().show_output().fail("f").done(),
       "\nsuccesses:\n\nsuccesses:\n\nfailures:\n\nfailures:\n    f\n" + summary("FAILED", 0, 1)},
      {"show output without successes", Form::terse, TallyBuilder().show_output().done(),
       "\nsuccesses:\n\nsuccesses:\n" + summary("ok", 0, 0)},
      {"show output with successes", Form::terse,
       TallyBuilder().show_output().pass("quiet").pass("loud", "hello\n").done(),
       "\nsuccesses:\n\n---- loud stdout ----\nhello\n\n\nsuccesses:\n    loud\n    quiet\n" +
           summary("ok", 2, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(form_name(c.form)) + ": " + c.what);
    Recording rec;
    const IoResult<bool> succeeded = make_writer(c.form, rec)->run_end(c.tally);
    ASSERT_TRUE(is_ok(succeeded));
    EXPECT_EQ(*succeeded, c.tally.failed == 0);
    EXPECT_EQ(rec.text, c.expected);
    EXPECT_FALSE(rec.unflushed);
  }
}

TEST(ConsoleWriters, SingleIgnoredTestWithMessage) {
  TestDescriptor desc = integration_test("needs_network");
  desc.ignore = true;
  desc.ignore_message = "no network here";
  const std::string summary_line =
      "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; "
      "finished in 0.02s\n\n";
  const struct {
    Form form;
    std::uint64_t run_total;
    std::string expected;
  } cases[] = {
      {Form::terse, 1,
       "\nrunning 1 test\ni" + summary_line +
           "test: needs_network, ignore_message: no network here\n\n"},
      {Form::pretty, 1,
       "\nrunning 1 test\ntest needs_network ... ignored, no network here\n" + summary_line},
      // The line is for a run of that one test only.
      {Form::terse, 2, "\nrunning 2 tests\ni" + summary_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(form_name(c.form)) + " of " + std::to_string(c.run_total));
    Recording rec;
    const auto writer = make_writer(c.form, rec);
    DriverStandIn run(*writer, rec);
    run.start(c.run_total);
    run.finish(desc, TestOutcome::ignored());
    EXPECT_TRUE(run.end());
    EXPECT_EQ(rec.text, c.expected);
  }
}

TEST(ConsoleWriters, TestNameLineLabelsAndFilling) {
  const auto with = [](std::function<void(TestDescriptor&)> change) {
    TestDescriptor desc = integration_test("name");
    change(desc);
    return desc;
  };
  const struct {
    TestDescriptor desc;
    const char* expected;
  } cases[] = {
      {with([](TestDescriptor&) {}), "test name ... "},
      {with([](TestDescriptor& d) { d.should_panic = PanicExpectation::yes(); }),
       "test name - should panic ... "},
      {with([](TestDescriptor& d) { d.should_panic = PanicExpectation::with_text("boom"); }),
       "test name - should panic ... "},
      {with([](TestDescriptor& d) {
         d.compile_fail = true;
         d.no_run = true;
       }),
       "test name - compile fail ... "},
      {with([](TestDescriptor& d) { d.no_run = true; }), "test name - compile ... "},
      {with([](TestDescriptor& d) {
         d.ignore = true;
         d.should_panic = PanicExpectation::yes();
       }),
       "test name ... "},
      {with([](TestDescriptor& d) { d.padding = NamePadding::pad_on_right; }),
       "test name      ... "},
      {with([](TestDescriptor& d) {
         d.name = "a_name_wider_than_the_width";
         d.padding = NamePadding::pad_on_right;
       }),
       "test a_name_wider_than_the_width ... "},
  };
  for (const auto& c : cases) {
    Recording rec;
    ASSERT_TRUE(is_ok(
        make_writer(Form::pretty, rec, Settings().one_thread().width(9))->test_start(c.desc)));
    EXPECT_EQ(rec.text, c.expected);
  }
}

TEST(ConsoleWriters, BenchmarkLines) {
  TestDescriptor bench = integration_test("bench_one");
  bench.padding = NamePadding::pad_on_right;
  const TestOutcome outcome = TestOutcome::benchmark({1'234'567.5, 1'000.5, 0, 8});
  const std::string figures = "  1,234,567.50 ns/iter (+/- 1,000.50) = 8 MB/s";
  const struct {
    Form form;
    bool parallel;
    const char* at_start;
    std::string at_end;
  } cases[] = {
      {Form::pretty, false, "test bench_one    ... ",
       "test bench_one    ... <fg 6>bench<reset>: " + figures + "\n"},
      {Form::pretty, true, "", "test bench_one    ... <fg 6>bench<reset>: " + figures + "\n"},
      {Form::terse, false, "test bench_one    ... ",
       "test bench_one    ... <fg 6>bench<reset>: " + figures + "\n"},
      {Form::terse, true, "", "test bench_one    ... <fg 6>bench<reset>: " + figures + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(form_name(c.form)) + (c.parallel ? " parallel" : " one thread"));
    Recording rec;
    const auto writer =
        make_writer(c.form, rec, Settings().with_colour().threads(c.parallel).width(12));
    ASSERT_TRUE(is_ok(writer->test_start(bench)));
    EXPECT_EQ(rec.text, c.at_start);
    ASSERT_TRUE(is_ok(writer->test_result(bench, outcome, std::nullopt, "", {})));
    EXPECT_EQ(rec.text, c.at_end);
  }
  // A benchmark result is no short result: the next failure needs no progress mark.
  Recording rec;
  const auto terse = make_writer(Form::terse, rec, Settings().width(12));
  ASSERT_TRUE(is_ok(terse->run_start(2, std::nullopt)));
  ASSERT_TRUE(is_ok(terse->test_result(bench, outcome, std::nullopt, "", {})));
  ASSERT_TRUE(is_ok(
      terse->test_result(integration_test("f"), TestOutcome::failed(), std::nullopt, "", {})));
  EXPECT_EQ(rec.text,
            "\nrunning 2 tests\ntest bench_one    ... bench: " + figures + "\nf --- FAILED\n");
}

TEST(ConsoleWriters, OutcomeWordsInColour) {
  TestDescriptor reasoned = integration_test("t");
  reasoned.ignore = true;
  reasoned.ignore_message = "later";
  const TestDescriptor plain = integration_test("t");
  const struct {
    const TestDescriptor* desc;
    TestOutcome outcome;
    const char* pretty;
    const char* terse;
  } cases[] = {
      {&plain, TestOutcome::ok(), "test t ... <fg 2>ok<reset>\n", "<fg 2>.<reset>"},
      {&plain, TestOutcome::failed(), "test t ... <fg 1>FAILED<reset>\n",
       "t --- <fg 1>FAILED<reset>\n"},
      {&plain, TestOutcome::failed_with("why"), "test t ... <fg 1>FAILED<reset>\n",
       "t --- <fg 1>FAILED<reset>\n"},
      {&plain, TestOutcome::ignored(), "test t ... <fg 3>ignored<reset>\n", "<fg 3>i<reset>"},
      {&reasoned, TestOutcome::ignored(), "test t ... <fg 3>ignored, later<reset>\n",
       "<fg 3>i<reset>"},
      {&plain, TestOutcome::time_limit_exceeded(),
       "test t ... <fg 1>FAILED (time limit exceeded)<reset>\n", "t --- <fg 1>FAILED<reset>\n"},
  };
  for (const auto& c : cases) {
    for (const Form form : {Form::pretty, Form::terse}) {
      for (const bool colour : {true, false}) {
        Recording rec;
        const auto writer = make_writer(form, rec, Settings().with_colour(colour));
        ASSERT_TRUE(is_ok(writer->test_result(*c.desc, c.outcome, std::nullopt, "out", {})));
        std::string expected = form == Form::pretty ? c.pretty : c.terse;
        if (!colour) {
          for (const char* marker : {"<fg 1>", "<fg 2>", "<fg 3>", "<reset>"}) {
            for (auto at = expected.find(marker); at != std::string::npos;
                 at = expected.find(marker)) {
              expected.erase(at, std::string_view(marker).size());
            }
          }
        }
        EXPECT_EQ(rec.text, expected) << form_name(form) << (colour ? " colour" : " plain");
      }
    }
  }
  for (const Form form : {Form::pretty, Form::terse}) {
    Recording rec;
    const auto writer = make_writer(form, rec, Settings().with_colour());
    ASSERT_TRUE(is_ok(writer->run_end(TallyBuilder().done())));
    ASSERT_TRUE(is_ok(writer->run_end(TallyBuilder().fail("f").done())));
    EXPECT_NE(rec.text.find("test result: <fg 2>ok<reset>. 0 passed"), std::string::npos);
    EXPECT_NE(rec.text.find("test result: <fg 1>FAILED<reset>. 0 passed"), std::string::npos);
  }
}

TEST(PrettyReportWriter, ExecutionTimeColouredByThresholds) {
  TimeThresholds thresholds;  // integration: warn 500 ms, critical 1 s; unit: 50 ms, 100 ms
  TestDescriptor unit = integration_test("u");
  unit.kind = TestKind::unit;
  const TestDescriptor integration = integration_test("u");
  const struct {
    const TestDescriptor* desc;
    bool colour;
    bool with_thresholds;
    std::optional<Nanos> time;
    const char* expected;
  } cases[] = {
      {&integration, true, true, milliseconds(1'000), "<fg 1> <1.000s><reset>"},
      {&integration, true, true, milliseconds(999), "<fg 3> <0.999s><reset>"},
      {&integration, true, true, milliseconds(500), "<fg 3> <0.500s><reset>"},
      {&integration, true, true, milliseconds(499), " <0.499s>"},
      {&integration, true, true, std::chrono::microseconds(400), " <0.000s>"},
      {&integration, false, true, milliseconds(2'500), " <2.500s>"},
      {&unit, true, true, milliseconds(100), "<fg 1> <0.100s><reset>"},
      {&unit, true, true, milliseconds(50), "<fg 3> <0.050s><reset>"},
      // No measured time, or times not reported: nothing after the word.
      {&integration, true, true, std::nullopt, ""},
      {&integration, true, false, milliseconds(2'500), ""},
  };
  for (const auto& c : cases) {
    Recording rec;
    Settings settings = Settings().with_colour(c.colour);
    if (c.with_thresholds) {
      settings.thresholds = thresholds;
    }
    const auto writer = make_writer(Form::pretty, rec, settings);
    ASSERT_TRUE(is_ok(writer->test_result(*c.desc, TestOutcome::ok(), c.time, "", {})));
    const std::string word = c.colour ? "<fg 2>ok<reset>" : "ok";
    EXPECT_EQ(rec.text, "test u ... " + word + c.expected + "\n");
    EXPECT_FALSE(rec.unflushed);
  }
}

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
      EXPECT_FALSE(rec.unflushed);
    }
    ASSERT_TRUE(is_ok(writer->listing_end(c.tally)));
    EXPECT_EQ(rec.text, c.expected) << form_name(c.form);
    EXPECT_FALSE(rec.unflushed);
  }
  // The five tests of a pretty listing end with the counts after an empty line.
  Recording rec;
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

TEST(ConsoleWriters, MergedRunTimesLine) {
  for (const Form form : {Form::pretty, Form::terse}) {
    Recording rec;
    ASSERT_TRUE(is_ok(make_writer(form, rec)->merged_run_times(12.345, 0.5)));
    EXPECT_EQ(rec.text, "merged doctests: 12.35s in total, 0.50s compiling\n");
  }
}

TEST(ConsoleWriters, WritesEveryByteOfAPiece) {
  Recording rec;
  rec.max_chunk = 3;
  const auto writer = make_writer(Form::pretty, rec, Settings().with_colour());
  ASSERT_TRUE(is_ok(writer->run_start(5, 7)));
  ASSERT_TRUE(
      is_ok(writer->test_result(integration_test("t"), TestOutcome::ok(), std::nullopt, "", {})));
  EXPECT_EQ(rec.text, "\nrunning 5 tests (shuffle seed: 7)\ntest t ... <fg 2>ok<reset>\n");

  // A terminal that takes nothing ends the piece with an error instead of trying for ever.
  Recording stuck;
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
  RunTally tally = TallyBuilder()
                       .show_output()
                       .pass("ok", "said hello\n")
                       .fail("failed", "boom\nnote: because")
                       .time_fail("slow", "late")
                       .done();
  tally.ignores.push_back({ignored, ""});
  ++tally.ignored;

  using Step = std::function<std::error_code(ReportWriter&)>;
  const auto err = [](const auto& result) { return result.error(); };
  const auto result_step = [err](const TestDescriptor& desc, TestOutcome outcome,
                                 std::optional<Nanos> time) -> Step {
    return [=](ReportWriter& w) { return err(w.test_result(desc, outcome, time, "", {})); };
  };
  const std::vector<Step> run = {
      [&](ReportWriter& w) { return err(w.run_start(5, 3)); },
      [&](ReportWriter& w) { return err(w.test_start(ok)); },
      result_step(ok, TestOutcome::ok(), milliseconds(1'200)),
      [&](ReportWriter& w) { return err(w.test_timeout_notice(failed)); },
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
  const Settings settings = Settings().with_colour().one_thread().times(thresholds).width(8);
  for (const Form form : {Form::pretty, Form::terse}) {
    for (const auto* steps : {&run, &listing}) {
      Recording clean;
      {
        const auto writer = make_writer(form, clean, settings);
        for (const Step& step : *steps) {
          ASSERT_FALSE(step(*writer));
        }
      }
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
        EXPECT_EQ(returned, rec.error);
        EXPECT_EQ(rec.calls_after_failure, 0u);
        EXPECT_TRUE(clean.text.starts_with(rec.text));
      }
    }
  }
}

}  // namespace
}  // namespace runner
