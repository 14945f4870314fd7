/*
 * These tests run the JUnit report writer against a terminal that records writes and flushes, and
 * compare the produced XML byte for byte. Starting a run writes the XML declaration at once;
 * results are then only collected, and ending the run writes the whole body in one piece. The
 * fixture's helpers follow that path: one feeds a result, one ends the run and returns the body,
 * and one cuts the test case entries out of that body. The recording is shared by the helpers and
 * the writer, so it is reset before each end of a run. Separate table tests cover the text
 * functions for CDATA, escaping and name splitting.
 */
#include "runner/report/junit_writer.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/outcome_kind.hpp"

#include "support/recording_terminal.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "runner/text/xml_text.hpp"

namespace runner {
namespace {

using testing_support::is_ok;

using std::chrono::nanoseconds;
using testing_support::Recording;
using testing_support::RecordingTerminal;

// The default kind, integration, puts the kind in the class name and leaves the name whole, so
// most tests here need no "::" in their names.
TestDescriptor test_named(std::string_view name, TestKind kind = TestKind::integration) {
  TestDescriptor desc;
  desc.name = name;
  desc.kind = kind;
  return desc;
}

// Without a line feed at its end: the body follows on the same line, and the document's only line
// feed is the last character of body_end.
constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr std::string_view body_end = "<system-out/><system-err/></testsuite></testsuites>\n";

class JunitWriterTest : public ::testing::Test {
 protected:
  // An ASSERT macro returns from the enclosing function, so it needs a void one, and a failure
  // here ends this helper but not the calling test. The tally passed along is empty; the tests
  // give the real one to run_end.
  void result(const TestDescriptor& desc, const TestOutcome& outcome,
              std::optional<Nanos> exec_time = std::nullopt, std::string_view output = "") {
    ASSERT_TRUE(is_ok(writer_.test_result(desc, outcome, exec_time, output, RunTally{})));
  }

  // What run_end wrote, checked to be one write followed by one flush.
  std::string end_run(const RunTally& tally) {
    // Drops what run_start or an earlier run_end recorded, so that the counts below cover this
    // call alone.
    log_.writes.clear();
    log_.flushes = 0;
    const IoResult<bool> success = writer_.run_end(tally);
    EXPECT_TRUE(is_ok(success));
    EXPECT_EQ(*success, tally.failed == 0);
    EXPECT_EQ(log_.writes.size(), 1u);
    EXPECT_EQ(log_.flushes, 1);
    // The checks above do not stop the function, and front() on an empty vector is undefined.
    return log_.writes.empty() ? std::string() : log_.writes.front();
  }

  // The test case entries of a run_end body, between the testsuite tag and the closing part.
  std::string entries(const RunTally& tally = RunTally{}) {
    const std::string body = end_run(tally);
    // The testsuite tag ends in a quote, a space and ">", and it comes before the entries, so the
    // first match is its end. Adding 3 steps over those three characters.
    const std::size_t start = body.find("\" >") + 3;
    const std::size_t end = body.rfind(body_end);
    EXPECT_NE(end, std::string::npos) << body;
    return body.substr(start, end - start);
  }

  // Declared before the writer because the terminal is built from it: members are constructed in
  // this order and destroyed in reverse, so the log outlives the terminal.
  Recording log_;
  JunitReportWriter writer_{std::make_unique<RecordingTerminal>(log_)};
};

TEST(ToCdata, LineFeedsSectionEndsAndDeclarations) {
  struct Case {
    std::string output;
    std::string expected;
  };
  // A line feed leaves the section as a character reference, and neighbouring ones get no empty
  // section between them, though the outermost sections stay even when empty. A "]]>" would end
  // the section early, so it is split: "x]]>y" becomes one section holding "x]]" and a second
  // holding ">y".
  const Case cases[] = {
      {"", "<![CDATA[]]>"},
      {"ok\n", "<![CDATA[ok]]>&#xA;<![CDATA[]]>"},
      {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
      {"\nz", "<![CDATA[]]>&#xA;<![CDATA[z]]>"},
      {"\n\n", "<![CDATA[]]>&#xA;&#xA;<![CDATA[]]>"},
      {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
      {"<?xml", "<![CDATA[<]]><![CDATA[?xml]]>"},
      {"]]>\n", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[]]>"},
      {"a\r\nb\r", "<![CDATA[a\r]]>&#xA;<![CDATA[b\r]]>"},  // carriage returns stay inside
      {"bad\xFF", "<![CDATA[bad\xEF\xBF\xBD]]>"},
      // A colour sequence: ESC cannot appear in an XML document at all.
      {"\x1B[31mred", "<![CDATA[\xEF\xBF\xBD[31mred]]>"},
      // Output that happens to hold a section start keeps it; only the writer's own empty
      // sections between line feeds are dropped.
      {"<![CDATA[\nq", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[q]]>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_cdata(c.output), c.expected) << c.output;
  }
}

TEST(XmlText, AttributeEscapesAndXmlCharacters) {
  // An XML parser turns raw tabs and line breaks in an attribute into spaces, so they are written
  // as references. The apostrophe may stay because the attributes are in double quotes.
  EXPECT_EQ(escape_xml_attribute("&<>\"\n\r\t' /\xC3\xA9"),
            "&amp;&lt;&gt;&quot;&#xA;&#xD;&#x9;' /\xC3\xA9");
  // Text that already looks escaped is escaped again, so a reader gets back exactly what was put
  // in.
  EXPECT_EQ(escape_xml_attribute("&amp;"), "&amp;amp;");
  // Element text keeps quotes and line feeds; HTML escapes both quotes.
  EXPECT_EQ(escape_markup("&<>\"'\n\r\t", MarkupEscapes{.carriage_return = true}),
            "&amp;&lt;&gt;\"'\n&#xD;\t");
  EXPECT_EQ(escape_markup("&<>\"'\n\r", MarkupEscapes{.double_quote = true, .apostrophe = true}),
            "&amp;&lt;&gt;&quot;&#39;\n\r");

  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(xml_characters(std::string("\t\n\r\x7F ok", 7)), "\t\n\r\x7F ok");
  // The length is given because construction from a plain pointer would stop at the leading zero
  // byte and yield an empty string.
  EXPECT_EQ(xml_characters(std::string("\0\x01\x1F", 3)), fffd + fffd + fffd);
  EXPECT_EQ(xml_characters("\xEF\xBF\xBE\xEF\xBF\xBF"), fffd + fffd);  // U+FFFE, U+FFFF
  // U+FFFD itself and U+FFFC, just below the two refused characters, pass unchanged.
  EXPECT_EQ(xml_characters("\xEF\xBF\xBD\xEF\xBF\xBC"), "\xEF\xBF\xBD\xEF\xBF\xBC");
  EXPECT_EQ(xml_characters("\xC3"), fffd);
}

TEST(SplitTestName, ByKind) {
  struct Case {
    std::string name;
    TestKind kind;
    std::string class_name;
    std::string test_name;
  };
  // Unit names split at the last separator of a left-to-right scan: in "a:::b" it is found at
  // index 1, the scan goes on at index 3, and ":b" holds no other. Doc names are trimmed and split
  // at the first " - ". Other kinds, and doc names without that separator, use the kind as class
  // name.
  const Case cases[] = {
      {"logging::rotation::keeps_archives", TestKind::unit, "logging::rotation", "keeps_archives"},
      {"top_level", TestKind::unit, std::string(top_level_class_name), "top_level"},
      {"a:::b", TestKind::unit, "a", ":b"},  // separators are found from the left
      {"::x", TestKind::unit, "", "x"},
      {"mod::", TestKind::unit, "mod", ""},
      {"a::b", TestKind::integration, "integration", "a::b"},
      {"  src/lib.cpp - parse (line 3) ", TestKind::doc, "src/lib.cpp", "parse (line 3)"},
      {"src/a.cpp - x - y", TestKind::doc, "src/a.cpp", "x - y"},
      {" whole ", TestKind::doc, "doc", "whole"},
      {"a::b", TestKind::unknown, "unknown", "a::b"},
  };
  for (const auto& c : cases) {
    const auto [class_name, test_name] = split_test_name(test_named(c.name, c.kind));
    EXPECT_EQ(class_name, c.class_name) << c.name;
    EXPECT_EQ(test_name, c.test_name) << c.name;
  }
}

// A default run of the five logging tests, all passing, without execution times.
TEST_F(JunitWriterTest, DefaultRunOfFivePassingTests) {
  ASSERT_TRUE(is_ok(writer_.run_start(5, std::nullopt)));
  ASSERT_EQ(log_.writes, std::vector<std::string>{std::string(declaration)});
  EXPECT_EQ(log_.flushes, 1);

  const char* names[] = {
      "write_log_line_creates_file_and_appends_content",
      "write_log_line_appends_multiple_lines_to_same_file",
      "rotation_triggers_when_active_log_reaches_max_bytes",
      "rotation_drops_oldest_archive_beyond_max_files",
      "mirror_to_console_does_not_change_file_content",
  };
  std::string expected_entries;
  for (const char* name : names) {
    ASSERT_TRUE(is_ok(writer_.test_start(test_named(name))));
    result(test_named(name), TestOutcome::ok());
    expected_entries +=
        std::string(R"(<testcase classname="integration" name=")") + name + R"(" time="0"/>)";
  }
  EXPECT_EQ(log_.writes.size(), 1u);  // results are only collected
  EXPECT_EQ(writer_.pending().size(), 5u);

  RunTally tally;
  tally.total = 5;
  tally.passed = 5;
  EXPECT_EQ(end_run(tally),
            "<testsuites>"
            R"(<testsuite name="test" package="test" id="0" errors="0" failures="0" tests="5" )"
            R"(skipped="0" >)" +
                expected_entries + std::string(body_end));
  // Ending a run empties the collection, which is what lets EntryByOutcome use one writer for many
  // cases without earlier entries showing up again.
  EXPECT_TRUE(writer_.pending().empty());
}

TEST_F(JunitWriterTest, EntryByOutcome) {
  TestDescriptor unit = test_named("suite::bench_copy", TestKind::unit);
  BenchSamples samples;
  // The benchmark entry below takes its time from this sum, not from the 9 nanoseconds passed as
  // execution time.
  samples.sum = 1500;

  struct Case {
    const char* what;
    TestOutcome outcome;
    std::optional<Nanos> exec_time;
    std::string output;
    bool show_output;
    std::string expected;
  };
  // Stops inside the time attribute, so each case supplies the time, the closing quote and the
  // rest.
  const std::string open = R"(<testcase classname="integration" name="t" time=")";
  // Times are seconds without an exponent: 1'500'000 ns gives 0.0015 and 12'000 ns gives 0.000012.
  // A passing test's output appears only when shown and not empty, a failed test's output even
  // when the option is off, and a timed-out test's output not at all. Ignored tests leave no
  // entry.
  const Case cases[] = {
      {"ok, printed, hidden", TestOutcome::ok(), std::nullopt, "hi\n", false, open + "0\"/>"},
      {"ok, printed, shown", TestOutcome::ok(), nanoseconds(1'500'000), "hi", true,
       open + "0.0015\"><system-out><![CDATA[hi]]></system-out></testcase>"},
      {"ok, silent, shown", TestOutcome::ok(), std::nullopt, "", true, open + "0\"/>"},
      {"failed, printed, option off", TestOutcome::failed(), nanoseconds(2'000'000'000), "x\n",
       false,
       open + "2\"><failure type=\"assert\"/><system-out><![CDATA[x]]>&#xA;<![CDATA[]]>"
              "</system-out></testcase>"},
      {"failed, silent", TestOutcome::failed(), std::nullopt, "", false,
       open + "0\"><failure type=\"assert\"/></testcase>"},
      {"failed with message", TestOutcome::failed_with("a \"b\" & <c>\nd"), std::nullopt, "o",
       false,
       open + "0\"><failure message=\"a &quot;b&quot; &amp; &lt;c&gt;&#xA;d\" type=\"assert\"/>"
              "<system-out><![CDATA[o]]></system-out></testcase>"},
      {"time limit, printed", TestOutcome::time_limit_exceeded(), nanoseconds(12'000), "late", true,
       open + "0.000012\"><failure type=\"timeout\"/></testcase>"},
      {"ignored", TestOutcome::ignored(), std::nullopt, "", true, ""},
  };
  for (const auto& c : cases) {
    result(test_named("t"), c.outcome, c.exec_time, c.output);
    RunTally tally;
    // The option takes effect at the end of the run: each result was handed over with the same
    // default tally.
    tally.show_output = c.show_output;
    tally.failed = c.outcome.is_failure() ? 1 : 0;
    EXPECT_EQ(entries(tally), c.expected) << c.what;
  }

  result(unit, TestOutcome::benchmark(samples), nanoseconds(9), "out");
  EXPECT_EQ(entries(),
            R"(<testcase classname="benchmark::suite" name="bench_copy" time="1500" />)");
}

TEST_F(JunitWriterTest, HeaderCountsComeFromTheTally) {
  // A fail-fast stop: three selected, one ignored before the failure, the rest never ran.
  result(test_named("skipped"), TestOutcome::ignored());
  result(test_named("broken"), TestOutcome::failed());
  RunTally tally;
  // Only two results were handed over, yet the header must say 3, which shows that it does not
  // count the entries. The ignored test appears in skipped="1" alone.
  tally.total = 3;
  tally.failed = 1;
  tally.ignored = 1;
  const std::string body = end_run(tally);
  EXPECT_EQ(body,
            "<testsuites>"
            R"(<testsuite name="test" package="test" id="0" errors="0" failures="1" tests="3" )"
            R"(skipped="1" >)"
            R"(<testcase classname="integration" name="broken" time="0">)"
            R"(<failure type="assert"/></testcase>)" +
                std::string(body_end));
}

TEST_F(JunitWriterTest, DocumentStaysOneWellFormedLine) {
  // Names go into attributes escaped: a quote, "<" or "&" in a name must not end the attribute.
  result(test_named("quote\" <lt> &amp"), TestOutcome::failed_with("line\r\none\ttab\x01"),
         std::nullopt, "x\ny\n");
  RunTally tally;
  tally.failed = 1;
  const std::string body = end_run(tally);
  // The one line feed is the closing one; those in the output and the message have become
  // references.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 1);
  EXPECT_NE(body.find(R"(name="quote&quot; &lt;lt&gt; &amp;amp" )"), std::string::npos) << body;
  EXPECT_NE(body.find("message=\"line&#xD;&#xA;one&#x9;tab\xEF\xBF\xBD\""), std::string::npos)
      << body;
}

TEST_F(JunitWriterTest, OperationsOutsideARunWriteNothing) {
  const TestDescriptor desc = test_named("t");
  // Listing calls succeed without output, so a caller can drive this writer like one that prints
  // lists.
  EXPECT_TRUE(is_ok(writer_.listing_start()));
  EXPECT_TRUE(is_ok(writer_.listed_test(desc, "test")));
  EXPECT_TRUE(is_ok(writer_.listing_end(ListingTally{1, 0, 0})));
  EXPECT_TRUE(is_ok(writer_.test_long_running(desc)));
  EXPECT_TRUE(is_ok(writer_.merged_run_times(1.0, 2.0)));
  EXPECT_TRUE(log_.writes.empty());
  EXPECT_EQ(log_.flushes, 0);
}

TEST_F(JunitWriterTest, WriteErrorsReturnUnchanged) {
  const std::error_code pipe = last_os_error(EPIPE);
  log_.write_error = pipe;
  EXPECT_EQ(writer_.run_start(1, std::nullopt).error(), pipe);
  // Succeeds although writes now fail, because a result is only stored; the error surfaces when
  // run_end writes.
  result(test_named("t"), TestOutcome::ok());
  EXPECT_EQ(writer_.run_end(RunTally{}).error(), pipe);
}

}  // namespace
}  // namespace runner
