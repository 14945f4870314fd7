/*
 * Builds a run's HTML page as one string and saves it when the run ends. The writer passes events
 * on to the wrapped report and keeps what the page needs: a span waits in next_span_ until the
 * next result takes it, and results, restarts and counts gather in tests_, restarts_ and
 * last_tally_. At the end, or in the destructor if the end never came, render_html_report turns
 * these into the header, failure entries, tables and a JSON block for the page's script. A test's
 * index in tests is its number in element ids and links, so the order must not change between the
 * sections.
 */
#include "runner/report/html_report.hpp"

#include <algorithm>
#include <utility>

#include "runner/report/ci_junit_writer.hpp"
#include "runner/report/failure_summary.hpp"
#include "runner/report/html_page.hpp"
#include "runner/text/json_text.hpp"
#include "runner/text/text.hpp"
#include "runner/text/xml_text.hpp"

namespace runner {
namespace {

// How the page names and colours an outcome; the index is the outcome's code in the page's data.
enum class Shown { ok, failed, ignored, bench, time_limit, crashed, interrupted };

// A crash, a time limit or an interruption, which the runner's notice says in its one line
// ("test 'name' crashed: ...", "... timed out after 2 s", "... interrupted: ...").
std::optional<Shown> ended_by_process(const HtmlTest& test) {
  // These endings can arrive as ordinary failures, so only the wording of the summary's first line
  // tells them apart. If the notices are reworded, the searches below must follow, or such tests
  // show as plain "failed".
  const std::string line = summarize_failure(test.desc, test.outcome, test.output).first_line;
  // The runner's notices open with the test's name in quotes. Requiring that start keeps a failure
  // message that merely contains "' crashed: " further along from being taken for one.
  if (!line.starts_with("test '")) {
    return std::nullopt;
  }
  if (line.find("' crashed: ") != std::string::npos) {
    return Shown::crashed;
  }
  if (line.find("' interrupted: ") != std::string::npos) {
    return Shown::interrupted;
  }
  if (line.find("' timed out after ") != std::string::npos) {
    return Shown::time_limit;
  }
  return std::nullopt;
}

// The first four kinds map directly. Both failure kinds leave the switch so that the notice can
// decide: a failed test whose first line is "test 'a' timed out after 2 s" is shown as time_limit,
// and one without such a line stays failed.
Shown shown(const HtmlTest& test) {
  using Kind = TestOutcome::Kind;
  switch (test.outcome.kind) {
    case Kind::ok:
      return Shown::ok;
    case Kind::ignored:
      return Shown::ignored;
    case Kind::bench:
      return Shown::bench;
    case Kind::time_limit_exceeded:
      return Shown::time_limit;
    case Kind::failed:
    case Kind::failed_with_message:
      break;
  }
  return ended_by_process(test).value_or(Shown::failed);
}

std::string_view shown_word(Shown value) {
  switch (value) {
    case Shown::ok:
      return "passed";
    case Shown::failed:
      return "failed";
    case Shown::ignored:
      return "ignored";
    case Shown::bench:
      return "measured";
    case Shown::time_limit:
      return "time limit";
    case Shown::crashed:
      return "crashed";
    case Shown::interrupted:
      return "interrupted";
  }
  // The switch covers the whole enum, so only a value cast from a number outside it gets here.
  return "failed";
}

// Invalid UTF-8 is replaced first because the page declares itself UTF-8. Both kinds of quote are
// escaped since the result also stands inside quoted attributes such as data-name, where a bare
// quote would end the value.
std::string html(std::string_view text) {
  return escape_markup(lossy_utf8(text), MarkupEscapes{.double_quote = true, .apostrophe = true});
}

// A JSON string that may stand inside a script element: "<" never appears as itself.
std::string json_string(std::string_view text) {
  const std::string escaped = escape_json_string(lossy_utf8(text));
  std::string out = "\"";
  for (const char c : escaped) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Whole microseconds, cut off rather than rounded: 1999 ns gives 1. Zero and negative times give
// 0, which also keeps a negative count from wrapping to a huge unsigned number.
std::uint64_t micros(Nanos time) {
  return time.count() <= 0 ? 0 : static_cast<std::uint64_t>(time.count() / 1000);
}

// The measured time wins; without it the span's length stands in, and a test with neither counts
// as zero. The failure entries, the slowest table and the page's data all use this value, so they
// agree.
Nanos duration_of(const HtmlTest& test) {
  if (test.exec_time) {
    return *test.exec_time;
  }
  return test.span ? test.span->end - test.span->start : Nanos{0};
}

// "12 µs", "12.3 ms" or "1.25s".
std::string duration_text(Nanos time) {
  if (time < std::chrono::milliseconds(1)) {
    return std::to_string(micros(time)) + " µs";
  }
  if (time < std::chrono::seconds(1)) {
    // Scaling by 1000 lets the seconds formatter print milliseconds: 12.3 ms becomes 12.3 s, is
    // written as "12.3s", loses its "s" and gets " ms".
    std::string text = seconds_with_decimals(time * 1000, 1);
    text.pop_back();  // its "s"
    return text + " ms";
  }
  return seconds_with_decimals(time, 2);
}

std::string command_line_text(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) {
      text += ' ';
    }
    // An empty argument counts as not plain, since unquoted it would vanish from the line. Spaces,
    // quotes and characters that a shell treats specially also send an argument through quoted().
    const bool plain =
        !arg.empty() && arg.find_first_of(" \t\n\"'\\$`*?;&|<>()") == std::string::npos;
    text += plain ? arg : quoted(arg);
  }
  return text;
}

// An empty result means the run has no thresholds; append_failure tests for that and leaves out
// its time limit tag.
std::string limit_text(const HtmlRunInfo& info, const TestDescriptor& desc) {
  if (!info.thresholds) {
    return {};
  }
  return duration_text(info.thresholds->limits_for(desc.kind).second);
}

// The parts of a failure's output: what the test printed, the notice, the backtrace.
struct OutputParts {
  std::string printed;
  std::string notice;
  std::string backtrace;
};

// Cuts the captured output at the notice, then cuts the notice at its backtrace. Parts that are
// not found stay empty, and append_failure leaves out their headings.
OutputParts split_output(const HtmlTest& test) {
  const FailureSummary summary = summarize_failure(test.desc, test.outcome, test.output);
  OutputParts parts;
  std::string notice = summary.notice;
  const std::string text = lossy_utf8(test.output);
  // Only the notice's first line is searched for, and from the end, so an equal line the test
  // printed earlier stays in the printed part. An empty notice would match at the end of the text,
  // hence the check for it below; a match at 0 means nothing was printed before the notice.
  const std::size_t at = text.rfind(notice.substr(0, notice.find('\n')));
  if (!notice.empty() && at != std::string::npos && at > 0) {
    parts.printed = text.substr(0, at);
    while (!parts.printed.empty() && parts.printed.back() == '\n') {
      parts.printed.pop_back();
    }
  }
  const std::size_t trace = notice.find("stack backtrace:\n");
  if (trace != std::string::npos) {
    parts.backtrace = notice.substr(trace);
    notice.erase(trace);
    // A note after the trace belongs with the message, not in the folded backtrace. "failed\nstack
    // backtrace:\n0: f\nnote: n" becomes the notice "failed\nnote: n" and the backtrace "stack
    // backtrace:\n0: f". The + 1 skips the newline before the note, as the notice already ends
    // with one when text precedes the trace.
    const std::size_t note = parts.backtrace.find("\nnote: ");
    if (note != std::string::npos) {
      notice += parts.backtrace.substr(note + 1);
      parts.backtrace.erase(note);
    }
  }
  while (!notice.empty() && notice.back() == '\n') {
    notice.pop_back();
  }
  parts.notice = notice;
  return parts;
}

// Adds one failure entry. The index is the test's place in the whole list, not among the failures,
// because the id "t" plus index must match the links of the slowest table. The class "o" plus
// number is the same outcome code that the legend uses.
void append_failure(std::string& page, const HtmlRunInfo& info, const HtmlTest& test,
                    std::size_t index) {
  const Shown kind = shown(test);
  const FailureSummary summary = summarize_failure(test.desc, test.outcome, test.output);
  const OutputParts parts = split_output(test);
  page += "<article class=\"failure\" id=\"t" + std::to_string(index) + "\" data-name=\"" +
          html(test.desc.name) + "\"><header><span class=\"pill o" +
          std::to_string(static_cast<int>(kind)) + "\">" + std::string(shown_word(kind)) +
          "</span><h3>" + html(test.desc.name) + "</h3><span class=\"dur\">" +
          duration_text(duration_of(test)) + "</span></header>";
  page += "<p class=\"headline\">" + html(summary.first_line) + "</p>";
  page += "<p class=\"where\">" + html(summary.file) + ":" + std::to_string(summary.line);
  if (test.span && test.span->rerun) {
    page += " <span class=\"tag\">ran again after a crash beside it</span>";
  }
  // A test stopped at its limit says the limit in its notice; one that ran over the critical
  // time of --ensure-time gets it here.
  if (test.outcome.kind == TestOutcome::Kind::time_limit_exceeded &&
      !limit_text(info, test.desc).empty()) {
    page += " <span class=\"tag\">time limit " + html(limit_text(info, test.desc)) + "</span>";
  }
  page += "</p>";
  if (!parts.notice.empty()) {
    page += "<h4>Notice</h4><pre class=\"notice\">" + html(parts.notice) + "</pre>";
  }
  if (!parts.printed.empty()) {
    page += "<h4>Output</h4><pre>" + html(parts.printed) + "</pre>";
  }
  if (!parts.backtrace.empty()) {
    page +=
        "<details><summary>Backtrace</summary><pre>" + html(parts.backtrace) + "</pre></details>";
  }
  page += "</article>";
}

// The run's state in a word: passed, failed, interrupted, or stopped early (by an error).
void append_header(std::string& page, const HtmlRunInfo& info, const RunTally& tally,
                   std::string_view state, std::size_t lanes) {
  page += "<header class=\"top\"><div class=\"title\"><h1>" + html(info.suite) +
          "</h1><span class=\"status " + (state == "passed" ? "good" : "bad") + "\">" +
          std::string(state) + "</span></div>";
  const auto count = [&page](std::string_view id, std::string_view label, std::uint64_t value) {
    page += "<div class=\"count\" id=\"count-" + std::string(id) + "\"><b>" +
            std::to_string(value) + "</b><span>" + std::string(label) + "</span></div>";
  };
  page += "<div class=\"counts\">";
  count("total", "tests", tally.total);
  count("passed", "passed", tally.passed);
  count("failed", "failed", tally.failed);
  count("ignored", "ignored", tally.ignored);
  count("measured", "measured", tally.measured);
  count("filtered", "filtered out", tally.filtered_out);
  page += "<div class=\"count\"><b>" + duration_text(tally.total_time.value_or(Nanos{0})) +
          "</b><span>total time</span></div></div>";
  // Lanes are mentioned only when the spans used more of them than the thread setting, as in "4 (5
  // lanes)".
  page += "<dl class=\"facts\"><dt>Order</dt><dd>" +
          (info.shuffle_seed ? "shuffled, seed " + std::to_string(*info.shuffle_seed)
                             : std::string("by name")) +
          "</dd><dt>Threads</dt><dd>" + std::to_string(info.threads) +
          (lanes > info.threads ? " (" + std::to_string(lanes) + " lanes)" : std::string()) +
          "</dd><dt>Started</dt><dd>" + html(info.started_at) +
          " UTC</dd><dt>Command</dt><dd><code>" + html(command_line_text(info.command_line)) +
          "</code></dd></dl></header>";
}

}  // namespace

std::string render_html_report(const HtmlRunInfo& info, const std::vector<HtmlTest>& tests,
                               const std::vector<Nanos>& restarts, const RunTally& tally,
                               bool complete) {
  // Lanes count from 0, so the highest lane plus one is their number: spans on lanes 0 and 3 give
  // 4. A run without spans still gets one lane.
  std::size_t lanes = 1;
  Nanos end{0};
  for (const HtmlTest& test : tests) {
    if (test.span) {
      lanes = std::max<std::size_t>(lanes, test.span->lane + 1);
      end = std::max(end, test.span->end);
    }
  }
  // The timeline must reach past the last span if the run took longer. For a page written early
  // the spans decide, as the writer copies no total time into last_tally_.
  end = std::max(end, tally.total_time.value_or(Nanos{0}));

  std::string page;
  page.reserve(4096 + tests.size() * 96);
  page +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      html(info.suite) + " test report</title><style>";
  page += html_page_style();
  page += "</style></head><body>";
  // counts_as_failure comes first so that the notice is not looked at for tests that did not fail.
  const bool interrupted = std::any_of(tests.begin(), tests.end(), [](const HtmlTest& test) {
    return counts_as_failure(test.outcome) && shown(test) == Shown::interrupted;
  });
  // The order is the precedence: an interrupted test names the state even if the run reached its
  // end, and an incomplete run is never called passed, even with no failure so far.
  const std::string_view state = interrupted         ? "interrupted"
                                 : !complete         ? "stopped early"
                                 : tally.failed == 0 ? "passed"
                                                     : "failed";
  append_header(page, info, tally, state, lanes);

  page +=
      "<main><section id=\"timeline-section\"><div class=\"bar-head\"><h2>Timeline</h2>"
      "<input id=\"filter\" type=\"search\" placeholder=\"Filter by name\" "
      "aria-label=\"Filter by name\"><span id=\"matches\"></span></div>"
      "<div class=\"legend\">";
  // The loop relies on the enum running from 0 without gaps and on interrupted being its last
  // value. An outcome added after it would be missing from the legend.
  for (int kind = 0; kind <= static_cast<int>(Shown::interrupted); ++kind) {
    page += "<span><i class=\"sw o" + std::to_string(kind) + "\"></i>" +
            std::string(shown_word(static_cast<Shown>(kind))) + "</span>";
  }
  page +=
      "<span><i class=\"sw rerun\"></i>ran again</span><span><i class=\"sw restart\"></i>"
      "worker restarted</span></div><div id=\"timeline\"></div><div id=\"tip\" "
      "hidden></div></section>";

  std::vector<std::size_t> failed;
  std::vector<std::size_t> ignored;
  std::vector<std::size_t> ran;
  // The lists hold indexes into tests and overlap: a failed test is in both failed and ran, an
  // ignored one is not in ran. Ten tests with two failed and one ignored give 2, 1 and 9 entries.
  for (std::size_t i = 0; i < tests.size(); ++i) {
    if (counts_as_failure(tests[i].outcome)) {
      failed.push_back(i);
    } else if (tests[i].outcome.kind == TestOutcome::Kind::ignored) {
      ignored.push_back(i);
    }
    if (tests[i].outcome.kind != TestOutcome::Kind::ignored) {
      ran.push_back(i);
    }
  }

  page += "<section id=\"failures\"><h2>Failures <span class=\"n\">" +
          std::to_string(failed.size()) + "</span></h2>";
  if (failed.empty()) {
    page += "<p class=\"none\">No test failed.</p>";
  }
  for (const std::size_t i : failed) {
    append_failure(page, info, tests[i], i);
  }
  page += "</section>";

  constexpr std::size_t slowest_count = 15;
  std::vector<std::size_t> slowest = ran;
  const auto by_time = [&tests](std::size_t a, std::size_t b) {
    return duration_of(tests[a]) > duration_of(tests[b]);
  };
  // Caps the count at the tests that ran, so the sort's middle iterator stays within the vector: 8
  // tests give 8 rows, 40 give 15. Only these first rows are put in order, longest first; the rest
  // stay unsorted and are not read again.
  const std::size_t shown_slowest = std::min(slowest_count, slowest.size());
  std::partial_sort(slowest.begin(), slowest.begin() + static_cast<std::ptrdiff_t>(shown_slowest),
                    slowest.end(), by_time);
  page +=
      "<div class=\"columns\"><section id=\"slowest\"><h2>Slowest tests</h2><table><thead><tr>"
      "<th>Test</th><th>Outcome</th><th class=\"num\">Time</th></tr></thead><tbody>";
  for (std::size_t k = 0; k < shown_slowest; ++k) {
    const HtmlTest& test = tests[slowest[k]];
    page += "<tr data-name=\"" + html(test.desc.name) + "\"><td><a href=\"#t" +
            std::to_string(slowest[k]) + "\">" + html(test.desc.name) + "</a></td><td>" +
            std::string(shown_word(shown(test))) + "</td><td class=\"num\">" +
            duration_text(duration_of(test)) + "</td></tr>";
  }
  page +=
      "</tbody></table></section><section id=\"ignored\"><h2>Ignored tests <span "
      "class=\"n\">" +
      std::to_string(ignored.size()) + "</span></h2>";
  if (ignored.empty()) {
    page += "<p class=\"none\">No test was ignored.</p>";
  } else {
    page += "<table><thead><tr><th>Test</th><th>Reason</th></tr></thead><tbody>";
    for (const std::size_t i : ignored) {
      const TestDescriptor& desc = tests[i].desc;
      page += "<tr data-name=\"" + html(desc.name) + "\"><td>" + html(desc.name) + "</td><td>" +
              (desc.ignore_message ? html(*desc.ignore_message) : std::string("—")) + "</td></tr>";
    }
    page += "</tbody></table>";
  }
  page += "</section></div><section id=\"all\"><h2>All tests <span class=\"n\">" +
          std::to_string(tests.size()) +
          "</span></h2><table><thead><tr><th>Test</th><th>Outcome</th><th "
          "class=\"num\">Start</th><th class=\"num\">Time</th><th class=\"num\">Lane</th></tr>"
          "</thead><tbody id=\"all-rows\"></tbody></table></section></main>";

  // The data the script draws from: [name, outcome, start µs, end µs, lane, flags, duration µs]
  // per test in arrival order, flags 1: ran again, 2: failed (has an entry).
  page +=
      "<script id=\"run-data\" type=\"application/json\">{\"end\":" + std::to_string(micros(end)) +
      ",\"lanes\":" + std::to_string(lanes) + ",\"restarts\":[";
  for (std::size_t i = 0; i < restarts.size(); ++i) {
    page += (i == 0 ? "" : ",") + std::to_string(micros(restarts[i]));
  }
  page += "],\"tests\":[";
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const HtmlTest& test = tests[i];
    // Flag 4 marks a test without a span, whose start, end and lane in the row are only
    // placeholders. The flags add up: a failed rerun has 3, a failure without a span 6.
    const int flags = (test.span && test.span->rerun ? 1 : 0) |
                      (counts_as_failure(test.outcome) ? 2 : 0) | (test.span ? 0 : 4);
    // A default span keeps the row at seven values, so the positions that the script reads by do
    // not shift.
    const TestSpan span = test.span.value_or(TestSpan{});
    page += (i == 0 ? "[" : ",[") + json_string(test.desc.name) + "," +
            std::to_string(static_cast<int>(shown(test))) + "," +
            std::to_string(micros(span.start)) + "," + std::to_string(micros(span.end)) + "," +
            std::to_string(span.lane) + "," + std::to_string(flags) + "," +
            std::to_string(micros(duration_of(test))) + "]";
  }
  // The data element stands before the script because an inline script runs as soon as the parser
  // reaches it and can only find elements already parsed.
  page += "]}</script><script>";
  page += html_page_script();
  page += "</script></body></html>\n";
  return page;
}

HtmlReportWriter::HtmlReportWriter(std::unique_ptr<ReportWriter> report,
                                   std::unique_ptr<ReportFile> file, HtmlRunInfo info)
    : ForwardingWriter(std::move(report)), file_(std::move(file)), info_(std::move(info)) {}

// Does nothing once run_end has begun its page. The file is finished only if the write succeeded,
// and errors are dropped because a destructor has no way to return them.
HtmlReportWriter::~HtmlReportWriter() {
  if (!written_) {
    // The run stopped before its end: the page shows what had happened until then.
    if (file_->write(render_html_report(info_, tests_, restarts_, last_tally_, false))) {
      (void)file_->finish();
    }
  }
}

// Storing the total now lets a page written before the first result still show how many tests were
// planned. The seed is only passed on; the page takes its own from info_, so set_shuffle_seed must
// be called before the page is rendered.
IoResult<void> HtmlReportWriter::run_start(std::uint64_t test_count,
                                           std::optional<std::uint64_t> shuffle_seed) {
  last_tally_.total = test_count;
  return ForwardingWriter::run_start(test_count, shuffle_seed);
}

// The span belongs to the next test_result call, so it must arrive before that result and with no
// other result between them.
IoResult<void> HtmlReportWriter::test_span(const TestDescriptor& desc, const TestSpan& span) {
  next_span_ = span;
  return ForwardingWriter::test_span(desc, span);
}

IoResult<void> HtmlReportWriter::worker_restart(Nanos at) {
  restarts_.push_back(at);
  return ForwardingWriter::worker_restart(at);
}

IoResult<void> HtmlReportWriter::test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                             std::optional<Nanos> exec_time,
                                             const CapturedOutput& output, const RunTally& tally) {
  // Taking the span also clears it, so a following result that had no test_span call is stored
  // without one instead of inheriting this one.
  HtmlTest test{desc, outcome, std::exchange(next_span_, std::nullopt), exec_time, {}};
  if (counts_as_failure(outcome)) {
    test.output = output.str();
  }
  tests_.push_back(std::move(test));
  last_tally_.total = tally.total;
  last_tally_.filtered_out = tally.filtered_out;
  // The tally is taken as the counts before this result, so the result adds itself: 3 passed and
  // an ok outcome give 4. That keeps last_tally_ right if the run stops here.
  last_tally_.passed = tally.passed + (outcome.kind == TestOutcome::Kind::ok ? 1U : 0U);
  last_tally_.failed = tally.failed + (counts_as_failure(outcome) ? 1U : 0U);
  last_tally_.ignored = tally.ignored + (outcome.kind == TestOutcome::Kind::ignored ? 1U : 0U);
  last_tally_.measured = tally.measured + (outcome.kind == TestOutcome::Kind::bench ? 1U : 0U);
  return ForwardingWriter::test_result(desc, outcome, exec_time, output, tally);
}

IoResult<bool> HtmlReportWriter::run_end(const RunTally& tally) {
  // The report's answer is held back while the page is written, so an error there does not cost
  // the reader the page.
  const IoResult<bool> succeeded = ForwardingWriter::run_end(tally);
  // Set before the write, so that a failed write is not tried again by the destructor.
  written_ = true;
  DORVANE_TRY(file_->write(render_html_report(info_, tests_, restarts_, tally, true)));
  DORVANE_TRY(file_->finish());
  return succeeded;
}

}  // namespace runner
