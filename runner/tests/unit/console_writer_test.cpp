/*
 * Compares the text that the pretty and terse writers send to a recording terminal with what is
 * expected, mostly character for character. A test makes a writer over a Recording, drives it
 * through DriverStandIn (start, finish for each test, end) or calls it directly, and then looks at
 * the recorded text. The recording keeps growing, so a comparison after several calls covers
 * everything since the writer was made. Colour appears in that text as markers around the coloured
 * words. The writers keep state between calls, such as how full a progress line is, so the order
 * of calls is part of what is tested.
 */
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

// The leading line feed does two jobs. After a finished line it makes an empty line; after a row
// of terse marks it only ends that row.
const std::string ok_summary =
    "\ntest result: ok. 5 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
    "finished in 0.02s\n\n";
const std::string failed_summary =
    "\ntest result: FAILED. 4 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
    "finished in 0.02s\n\n";

// The final text is the same with one thread and in parallel; only the moment at which a name is
// written may differ.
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
      // 19,999,999 ns is just under 0.02 s. The summary has to round it to 0.02, since cutting it
      // off would give 0.01.
      EXPECT_TRUE(run.end(std::chrono::nanoseconds(19'999'999)));
      // The five dots carry no progress mark and no line feed of their own, because the row is not
      // full and no failure interrupts it.
      const std::string body = form == Form::pretty ? pretty_lines : ".....";
      EXPECT_EQ(rec.text, "\nrunning 5 tests\n" + body + ok_summary);
    }
  }
}

// With one thread the name can go out at the start and wait for its word on the same line. In
// parallel, results of other tests could come between the two, so nothing is written until the
// result, which then brings the whole line.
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
    // The texts have to agree in the end: with one thread the result adds only "ok" and a line
    // feed, in parallel the full line.
    EXPECT_EQ(rec.text, "test write_log_line_creates_file_and_appends_content ... ok\n");
  }
}

// Only the output of the failed test is shown; the text printed by passing tests must not appear.
// Two empty lines follow the block, one that closes it and one from the line feed that begins the
// second heading.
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

// A failure needs a line of its own, so the open row is first closed with the number of results so
// far: two dots, then " 2/5". The dots after it begin a new row, which the line feed of the
// failures heading ends. The failed test printed nothing, so there is a name in the list but no
// output block.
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
  // Descriptors may be made only from the returned list. While it grows its strings can move, and
  // a descriptor made before that would point at the old place.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back("t" + std::to_string(i));
  }
  return names;
}

// A row is closed by its count once it holds 87 results. 200 tests give rows ending in 87 and 174
// and a last row of 26, which gets no count because only the summary ends it.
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

// The 87th dot has already brought the count and a line feed, so the failure finds an empty row
// and must not write "87/89" again. The run announces 89 tests: 87 passed, one failed and one
// ignored, whose mark opens the next row.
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

// The notice goes straight behind the first dot, without closing the row. It is not a result, so
// it adds nothing to the count: the mark before the failure says 2/3, for a and b, although only
// one dot stands on that line.
TEST(TerseReportWriter, LongRunningNoticeStandsWhereTheOutputIs) {
  Recording rec;
  const auto writer = make_writer(Form::terse, rec);
  DriverStandIn run(*writer, rec);
  run.start(3);
  run.finish(integration_test("a"), TestOutcome::ok());
  ASSERT_TRUE(is_ok(writer->test_long_running(integration_test("slow"))));
  run.finish(integration_test("b"), TestOutcome::ok());
  run.finish(integration_test("slow"), TestOutcome::failed());
  EXPECT_EQ(rec.text,
            "\nrunning 3 tests\n"
            ".test slow has been running for over 60 seconds\n"
            ". 2/3\n"
            "slow --- FAILED\n");
}

// The notice is a complete line by itself and needs neither a run_start nor a test_start before
// it.
TEST(PrettyReportWriter, LongRunningNotice) {
  Recording rec;
  const auto writer = make_writer(Form::pretty, rec);
  ASSERT_TRUE(is_ok(writer->test_long_running(integration_test("slow"))));
  EXPECT_EQ(rec.text, "test slow has been running for over 60 seconds\n");
}

// Only a count of exactly one takes the singular; zero takes the plural. Whether a seed is shown
// depends on its being present, not on its value, so seed 0 is printed. The largest 64-bit seed
// checks that it is written as an unsigned number.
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

// Lines of every length up to 99 bytes, over 200 KiB, ending inside a line: output large enough
// to go out from where it is rather than through the line buffer.
std::string many_lines() {
  std::string text;
  for (std::size_t i = 0; text.size() < std::size_t{200} * 1024; ++i) {
    text.append(i % 100, static_cast<char>('a' + i % 26));
    text += '\n';
  }
  return text + "no line feed at the end";
}

// Output whose start was found whole, valid UTF-8 before the report (as a worker's is read
// ahead), in pieces cut inside sequences after it.
CapturedOutput checked_output() {
  // The mark has to be set before the appends, because it vouches only for the six bytes there at
  // that time. The bytes after it hold a euro sign cut between two appends, which must come out
  // whole, then a byte that is never valid and a lead byte with nothing after it, which must each
  // become a replacement character.
  CapturedOutput output("caf\xC3\xA9 ");
  output.set_valid_utf8_prefix(output.size());
  output.append("\xE2\x82");
  output.append("\xAC \xFF end\xC3");
  return output;
}

// The duration belongs to the tallies made by TallyBuilder and shows that times over a minute stay
// in seconds. The verdict is passed in, not worked out from the counts.
std::string summary(const char* verdict, int passed, int failed) {
  return std::string("\ntest result: ") + verdict + ". " + std::to_string(passed) + " passed; " +
         std::to_string(failed) +
         " failed; 0 ignored; 0 measured; 0 filtered out; finished in 61.24s\n\n";
}

// A section is a heading, the output blocks in order of arrival, then the heading again with the
// names sorted; tests without output get no block. Successes appear whenever output is to be
// shown, even if there are none. Pretty gives tests over their time limit a section of their own
// and leaves out the ordinary one if it would be empty. Terse uses the ordinary headings for them
// and lists no names. A block whose output lacks a final line feed gets one.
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
      {"large output", Form::pretty, TallyBuilder().fail("big", many_lines()).done(),
       "\nfailures:\n\n---- big stdout ----\n" + many_lines() + "\n\nfailures:\n    big\n" +
           summary("FAILED", 0, 1)},
      {"output valid at its start: the rest still repaired", Form::terse,
       TallyBuilder().fail("f", checked_output()).done(),
       "\nfailures:\n\n---- f stdout ----\ncaf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD "
       "end\xEF\xBF\xBD\n"
       "\nfailures:\n    f\n" +
           summary("FAILED", 0, 1)},
      {"show output with successes", Form::terse,
       TallyBuilder().show_output().pass("quiet").pass("loud", "hello\n").done(),
       "\nsuccesses:\n\n---- loud stdout ----\nhello\n\n\nsuccesses:\n    loud\n    quiet\n" +
           summary("ok", 2, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(form_name(c.form)) + ": " + c.what);
    Recording rec;
    // No run_start comes first, so the sections have to follow from the tally alone.
    const IoResult<bool> succeeded = make_writer(c.form, rec)->run_end(c.tally);
    ASSERT_TRUE(is_ok(succeeded));
    // Tests that went over their time limit count among the failed ones, so they make the result
    // false as well.
    EXPECT_EQ(*succeeded, c.tally.failed == 0);
    EXPECT_EQ(rec.text, c.expected);
    EXPECT_FALSE(rec.unflushed);
  }
}

// A terse run shows an ignored test as a bare "i", which hides the reason, so a run of a single
// test repeats it after the summary. Pretty has the reason on the result line already. An ignored
// test does not fail the run.
TEST(ConsoleWriters, SingleIgnoredTestWithMessage) {
  TestDescriptor desc = integration_test("needs_network");
  desc.ignore = true;
  desc.ignore_message = "no network here";
  const std::string summary_line =
      "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; "
      "finished in 0.02s\n\n";
  const struct {
    Form form;
    // The number announced at the start, which need not match the results delivered. In the last
    // case one result arrives in a run of two, and the extra line stays away, so the announced
    // number decides.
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

// At most one label is shown. An ignored test shows none even if it should panic, and compile fail
// wins over the plain compile label when both flags are set. The text expected from a panic is not
// printed.
TEST(ConsoleWriters, TestNameLineLabelsAndFilling) {
  // Starts from a plain descriptor and returns the changed copy, so each case states only what
  // differs.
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
    // Needs one thread, since test_start writes nothing in a parallel run. Width 9 fills "name"
    // with five spaces, and the space before the dots makes six. A name already wider than that is
    // written in full with no filling.
    ASSERT_TRUE(is_ok(
        make_writer(Form::pretty, rec, Settings().one_thread().width(9))->test_start(c.desc)));
    EXPECT_EQ(rec.text, c.expected);
  }
}

// Both forms write a benchmark as a full line, because its figures do not fit into a single mark.
// Numbers get thousands separators and two decimals: 1234567.5 becomes 1,234,567.50. With width
// 12, the nine letters of bench_one get three spaces of filling.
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
    // With one thread the name goes out here and the result only adds to it; in parallel the
    // recording stays empty until the result. The complete line is the same for both.
    ASSERT_TRUE(is_ok(writer->test_start(bench)));
    EXPECT_EQ(rec.text, c.at_start);
    ASSERT_TRUE(is_ok(writer->test_result(bench, outcome, std::nullopt, "", {})));
    EXPECT_EQ(rec.text, c.at_end);
  }
  // A benchmark result is no short result: the next failure needs no progress mark.
  Recording rec;
  // The benchmark line ends with its own line feed, so no row is open when the failure arrives. A
  // writer that counted it as a mark would put "1/2" in front of the failure.
  const auto terse = make_writer(Form::terse, rec, Settings().width(12));
  ASSERT_TRUE(is_ok(terse->run_start(2, std::nullopt)));
  ASSERT_TRUE(is_ok(terse->test_result(bench, outcome, std::nullopt, "", {})));
  ASSERT_TRUE(is_ok(
      terse->test_result(integration_test("f"), TestOutcome::failed(), std::nullopt, "", {})));
  EXPECT_EQ(rec.text,
            "\nrunning 2 tests\ntest bench_one    ... bench: " + figures + "\nf --- FAILED\n");
}

// Terse keeps only the kind of outcome: the reason for ignoring and the words about the time limit
// appear in pretty alone. Neither the message of a failure nor the output passed with the result
// belongs on this line in either form; those wait for the end of the run.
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
        // The plain text is derived from the coloured one by removing the markers, so switching
        // colour off may change nothing else. "test t ... <fg 2>ok<reset>" has to become "test t
        // ... ok".
        if (!colour) {
          for (const char* marker : {"<fg 1>", "<fg 2>", "<fg 3>", "<reset>"}) {
            // Searches from the start again after each removal, until that marker no longer
            // occurs.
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
    // Two ends of a run go to the same writer, and both summaries stay in the recording. Only the
    // verdict is coloured; the full stop after it is outside the markers.
    ASSERT_TRUE(is_ok(writer->run_end(TallyBuilder().done())));
    ASSERT_TRUE(is_ok(writer->run_end(TallyBuilder().fail("f").done())));
    EXPECT_NE(rec.text.find("test result: <fg 2>ok<reset>. 0 passed"), std::string::npos);
    EXPECT_NE(rec.text.find("test result: <fg 1>FAILED<reset>. 0 passed"), std::string::npos);
  }
}

// The limits are inclusive: 1000 ms is critical and 999 ms a warning, 500 ms is a warning and 499
// ms has no colour. The kind of test picks the pair, so 100 ms is already critical for a unit
// test. The coloured part includes the space before the time. Without colour the time is still
// written, however long it is.
TEST(PrettyReportWriter, ExecutionTimeColouredByThresholds) {
  TimeThresholds thresholds;  // integration: warn 500 ms, critical 1 s; unit: 50 ms, 100 ms
  // Both descriptors share the name "u", so one expected beginning serves every case and only
  // their kinds differ.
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
    // Thresholds left unset switch the reporting of times off altogether, not just their colour.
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

}  // namespace
}  // namespace runner
