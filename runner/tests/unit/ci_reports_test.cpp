// The reports for CI systems and people beside the console report: failure summaries, the JUnit
// file, the GitHub annotations, the HTML page and the report file they are written to.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runner/report/annotations.hpp"
#include "runner/report/ci_junit_writer.hpp"
#include "runner/report/failure_summary.hpp"
#include "runner/report/html_report.hpp"
#include "runner/system/report_file.hpp"
#include "support/matchers.hpp"
#include "support/recording_terminal.hpp"

namespace runner {
namespace {

using std::chrono::milliseconds;
using testing_support::is_ok;

TestDescriptor test_named(std::string_view name) {
  TestDescriptor desc;
  desc.name = name;
  desc.kind = TestKind::integration;
  desc.source_file = "tests/suite.cpp";
  desc.start_line = 40;
  return desc;
}

// The search for the separator must skip whatever stands between angle brackets or parentheses. In
// fixture::call(a::b) the last :: lies inside the parentheses, so the split falls on the one
// before it. In map<a::b> the only one is inside brackets, so the group is empty and the whole
// name is the short name.
TEST(SplitGroup, TheLastSeparatorOutsideBracketsEndsTheGroup) {
  const struct {
    std::string_view name, group, short_name;
  } cases[] = {
      {"plain", "", "plain"},           {"net::connects", "net", "connects"},
      {"a::b::c", "a::b", "c"},         {"ns::typed<std::string>", "ns", "typed<std::string>"},
      {"ns::param/0", "ns", "param/0"}, {"fixture::call(a::b)", "fixture", "call(a::b)"},
      {"map<a::b>", "", "map<a::b>"},
  };
  for (const auto& c : cases) {
    const GroupedName split = split_group(c.name);
    EXPECT_EQ(split.group, c.group) << c.name;
    EXPECT_EQ(split.short_name, c.short_name) << c.name;
  }
}

// A notice runs from its heading to the end of the output, without the final line feed, and the
// last notice wins. For a raised failure the first line is the message below the heading, and the
// place comes from the heading without its column: src/a.cpp:12:5 gives src/a.cpp and 12. Crashes,
// interruptions and timeouts name no place, so the descriptor's is used. Without a notice, the
// outcome's message, the plain output or a fixed sentence stands in.
TEST(SummarizeFailure, FirstLineNoticeAndWhereByKindOfFailure) {
  const TestDescriptor desc = test_named("t");
  const struct {
    const char* what;
    TestOutcome outcome;
    std::string output;
    std::string first_line, notice, file;
    std::uint64_t line;
  } cases[] = {
      {"a raised failure after output", TestOutcome::failed(),
       "connecting\n\nthread 't' (7) panicked at src/a.cpp:12:5:\ncheck failed: x == 1\n"
       "  left: 2\n",
       "check failed: x == 1",
       "thread 't' (7) panicked at src/a.cpp:12:5:\ncheck failed: x == 1\n"
       "  left: 2",
       "src/a.cpp", 12},
      {"the last of two notices", TestOutcome::failed(),
       "\nthread 'helper' (8) panicked at b.cpp:1:1:\nfirst\n\nthread 't' (7) panicked at "
       "c.cpp:9:2:\nsecond\n",
       "second", "thread 't' (7) panicked at c.cpp:9:2:\nsecond", "c.cpp", 9},
      {"a crash", TestOutcome::failed(), "partial\ntest 't' crashed: signal 11 (SIGSEGV)\n",
       "test 't' crashed: signal 11 (SIGSEGV)", "test 't' crashed: signal 11 (SIGSEGV)",
       "tests/suite.cpp", 40},
      {"an interruption", TestOutcome::failed(), "\ntest 't' interrupted: signal 2 (SIGINT)\n",
       "test 't' interrupted: signal 2 (SIGINT)", "test 't' interrupted: signal 2 (SIGINT)",
       "tests/suite.cpp", 40},
      {"a time limit that stopped the test", TestOutcome::failed(),
       "\ntest 't' timed out after 0.5 s\nstack of its thread:\n  #0 spin\n",
       "test 't' timed out after 0.5 s",
       "test 't' timed out after 0.5 s\nstack of its thread:\n  #0 spin", "tests/suite.cpp", 40},
      {"a message without output", TestOutcome::failed_with("did not panic\nat all"), "",
       "did not panic", "note: did not panic\nat all", "tests/suite.cpp", 40},
      {"output without a notice", TestOutcome::failed(), "just text\n", "the test failed",
       "just text", "tests/suite.cpp", 40},
      {"a time limit", TestOutcome::time_limit_exceeded(), "",
       "the test ran longer than its time limit", "the test ran longer than its time limit",
       "tests/suite.cpp", 40},
  };
  for (const auto& c : cases) {
    const FailureSummary summary = summarize_failure(desc, c.outcome, c.output);
    EXPECT_EQ(summary.first_line, c.first_line) << c.what;
    EXPECT_EQ(summary.notice, c.notice) << c.what;
    EXPECT_EQ(summary.file, c.file) << c.what;
    EXPECT_EQ(summary.line, c.line) << c.what;
  }
}

// In the title, colon, comma and percent sign must be escaped, because the command syntax uses
// them as separators and as the escape character. The message is only the first line, so the
// carriage return before its line feed must go as well: "50% done\r" becomes "50%25 done".
TEST(GithubAnnotations, CommandWithEscapesAndThePathInsideTheWorkspace) {
  TestDescriptor desc = test_named("ns::odd,name: 100%");
  const std::string output = "\nthread 'x' (1) panicked at /ws/src/a.cpp:3:1:\n50% done\r\nmore\n";
  // The workspace is cut off only where it is a prefix of the path: /ws/src/a.cpp under /ws/ gives
  // src/a.cpp, the relative form that lets an annotation be attached to a file of the repository.
  EXPECT_EQ(github_error_command(desc, TestOutcome::failed(), output, "/ws/"),
            "::error file=src/a.cpp,line=3,title=ns%3A%3Aodd%2Cname%3A 100%25::50%25 done\n");
  // A path outside the workspace, or no workspace, stays as it is.
  EXPECT_EQ(github_error_command(desc, TestOutcome::failed(), output, "/elsewhere"),
            "::error file=/ws/src/a.cpp,line=3,title=ns%3A%3Aodd%2Cname%3A 100%25::50%25 done\n");
}

// Feeds results to one writer and keeps everything it writes in rec. The tally passed with each
// result is the one the test later fills in for run_end.
class CiJunitWriterTest : public ::testing::Test {
 protected:
  // The span has to reach the writer before the result, since it supplies the time of a case that
  // has no measured one. A failed assertion here leaves only this helper, not the test that called
  // it.
  void result(const TestDescriptor& desc, const TestOutcome& outcome,
              std::optional<Nanos> exec_time, std::string_view output,
              std::optional<TestSpan> span = std::nullopt) {
    if (span) {
      ASSERT_TRUE(is_ok(writer.test_span(desc, *span)));
    }
    ASSERT_TRUE(is_ok(writer.test_result(desc, outcome, exec_time, CapturedOutput(output), tally)));
  }

  // Declared before the writer, whose terminal records into it, so that it is built first and
  // destroyed last.
  testing_support::Recording rec;
  CiJunitWriter writer{std::make_unique<testing_support::RecordingTerminal>(rec), "suite_x",
                       "2026-01-02T03:04:05"};
  RunTally tally;
};

// A name without a group takes the word for its kind, here integration, as its classname. The
// skipped count is 1 although the tally's ignored count is left at its default, so it comes from
// the results the writer was given.
TEST_F(CiJunitWriterTest, EveryTestACaseWithItsGroupTimeAndFailure) {
  TestDescriptor ignored = test_named("later");
  ignored.ignore_message = "waits for \"net\"";
  // No measured time here, so the case's time is the length of the span: 7 ms less 2 ms gives
  // 0.005.
  result(test_named("net::connects"), TestOutcome::ok(), std::nullopt, "",
         TestSpan{milliseconds(2), milliseconds(7), 0, false});
  result(ignored, TestOutcome::ignored(), std::nullopt, "");
  // Quotes are escaped in the message attribute but may stay in element text. The carriage return
  // goes out as a character reference, because an XML parser would turn a raw one into a line
  // feed. The failure element holds only the notice, while system-out holds the whole output.
  result(test_named("fails"), TestOutcome::failed(), milliseconds(3),
         "a <b> & c\r\n\nthread 'fails' (1) panicked at x.cpp:5:1:\nbad \"value\"\n");
  tally.total = 3;
  tally.failed = 1;
  // The suite time is this total, 0.012, not the 0.008 that the times of the cases add up to.
  tally.total_time = milliseconds(12);
  // The opening tags carry the final counts, so the text can be complete only after this call.
  ASSERT_TRUE(is_ok(writer.run_end(tally)));
  EXPECT_EQ(
      rec.text,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites name=\"suite_x\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" "
      "time=\"0.012\">\n"
      "  <testsuite name=\"suite_x\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" "
      "time=\"0.012\" timestamp=\"2026-01-02T03:04:05\">\n"
      "    <testcase classname=\"net\" name=\"connects\" time=\"0.005\" "
      "file=\"tests/suite.cpp\" line=\"40\"/>\n"
      "    <testcase classname=\"integration\" name=\"later\" time=\"0\" file=\"tests/suite.cpp\" "
      "line=\"40\"><skipped message=\"waits for &quot;net&quot;\"/></testcase>\n"
      "    <testcase classname=\"integration\" name=\"fails\" time=\"0.003\" "
      "file=\"tests/suite.cpp\" line=\"40\"><failure message=\"bad &quot;value&quot;\" "
      "type=\"assert\">thread 'fails' (1) panicked at x.cpp:5:1:\nbad \"value\"</failure>"
      "<system-out>a &lt;b&gt; &amp; c&#xD;\n\nthread 'fails' (1) panicked at x.cpp:5:1:\n"
      "bad \"value\"\n</system-out></testcase>\n"
      "  </testsuite>\n</testsuites>\n");
}

// The descriptors point into the static list of names, which keeps the names alive after the
// return. A second call clears that list and so invalidates the tests returned by the first.
std::vector<HtmlTest> many_tests(std::size_t count) {
  static std::vector<std::string> names;
  names.clear();
  names.reserve(count);
  std::vector<HtmlTest> tests;
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back("group_" + std::to_string(i % 7) + "::a_fairly_long_test_name_" +
                    std::to_string(i));
  }
  // A separate loop, because views into the names may be taken only once the list has stopped
  // growing. The spans overlap: test 0 runs from 0 to 3 ms, test 1 from 1 to 4 ms.
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = milliseconds(i);
    tests.push_back(
        HtmlTest{test_named(names[i]),
                 TestOutcome::ok(),
                 TestSpan{start, start + milliseconds(3), static_cast<std::uint32_t>(i % 8), false},
                 std::nullopt,
                 {}});
  }
  return tests;
}

TEST(HtmlReport, TextThatWouldEndTheScriptOrMarkupIsEscaped) {
  std::vector<HtmlTest> tests;
  tests.push_back(HtmlTest{test_named("</script><b>x"), TestOutcome::failed(),
                           TestSpan{milliseconds(0), milliseconds(1), 0, true}, std::nullopt,
                           "<i>printed</i>\n\nthread 't' (1) panicked at a.cpp:1:1:\nbad\n"});
  RunTally tally;
  tally.total = 1;
  tally.failed = 1;
  // The restart at 1 ms appears in the page data as 1000, in microseconds. The argument "a b" is
  // quoted because of its space, and those quotes are then escaped for the markup.
  const std::string page = render_html_report(HtmlRunInfo{"s", {"prog", "a b"}, 2, 42, {}, "now"},
                                              tests, {milliseconds(1)}, tally, true);
  EXPECT_EQ(page.find("</script><b>"), std::string::npos);
  EXPECT_EQ(page.find("<i>printed"), std::string::npos);
  EXPECT_NE(page.find("&lt;/script&gt;&lt;b&gt;x"), std::string::npos);
  EXPECT_NE(page.find("\"\\u003c/script>\\u003cb>x\""), std::string::npos);
  EXPECT_NE(page.find("shuffled, seed 42"), std::string::npos);
  EXPECT_NE(page.find("prog &quot;a b&quot;"), std::string::npos);
  EXPECT_NE(page.find("\"restarts\":[1000]"), std::string::npos);
  EXPECT_NE(page.find("ran again after a crash beside it"), std::string::npos);
}

// The bound checked is 2,000,000 bytes, which leaves on average 200 bytes for each of the 10,000
// tests with the fixed parts of the page included. Markup repeated for each passing test would
// soon use that up.
TEST(HtmlReport, TenThousandPassingTestsStayWellUnderFiveMegabytes) {
  RunTally tally;
  tally.total = tally.passed = 10'000;
  const std::string page = render_html_report(HtmlRunInfo{"s", {"prog"}, 8, {}, {}, "now"},
                                              many_tests(10'000), {}, tally, true);
  EXPECT_LT(page.size(), 2'000'000U);
}

class ScratchDirTest : public ::testing::Test {
 protected:
  // The directory is cleared before the test as well as after it, so files left by a run that
  // never reached TearDown cannot satisfy a check. Removing a path that does not exist is no
  // error.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("dorvane-report-file-" +
           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
};

// The run announces two tests, finishes one and never calls run_end, so the page must come from
// the writer's destruction. It has to say that the run stopped early and still hold the finished
// test.
TEST_F(ScratchDirTest, AnHtmlWriterDroppedBeforeTheRunEndsWritesWhatItHas) {
  const std::string path = (dir / "r.html").string();
  {
    auto file = ReportFile::open(path);
    ASSERT_TRUE(is_ok(file));
    HtmlReportWriter writer(std::make_unique<ReportWriter>(), std::move(file).value(),
                            HtmlRunInfo{"s", {"prog"}, 1, {}, {}, "now"});
    RunTally tally;
    ASSERT_TRUE(is_ok(writer.run_start(2, std::nullopt)));
    ASSERT_TRUE(is_ok(writer.test_result(test_named("one"), TestOutcome::ok(), std::nullopt,
                                         CapturedOutput(), tally)));
  }
  // The file may be read only after the inner block has ended, because leaving that block destroys
  // the writer.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("stopped early"), std::string::npos);
  EXPECT_NE(text.str().find("[\"one\",0,"), std::string::npos);
}

}  // namespace
}  // namespace runner
