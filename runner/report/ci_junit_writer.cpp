/*
 * Collects a run's results in memory and writes them as one JUnit XML document when the run ends.
 * A test's span, if one is reported, must arrive before its result, which uses it as a fallback
 * duration and then clears it. The document can only be built at the end because its opening tags
 * carry the totals. Building it sorts each outcome into skipped, failed or passed, and text passes
 * through the XML helpers on its way in.
 */
#include "runner/report/ci_junit_writer.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

#include "runner/report/failure_summary.hpp"
#include "runner/report/flushed_write.hpp"
#include "runner/report/junit_writer.hpp"
#include "runner/text/text.hpp"
#include "runner/text/xml_text.hpp"

namespace runner {
namespace {

// xml_characters() goes first, so the escaping works on text already reduced to what XML can hold.
std::string attribute(std::string_view text) {
  return escape_xml_attribute(xml_characters(text));
}

// Element text: the characters XML allows, with "&", "<" and ">" escaped, and carriage returns
// as references, which a reader would otherwise turn into line feeds. Line feeds stay.
std::string element_text(std::string_view text) {
  return escape_markup(xml_characters(text), MarkupEscapes{.carriage_return = true});
}

// Recognizes a crash by the wording of the notice, since the outcome's kind is not consulted. A
// change to that wording must be made here too, or crashes get the type "assert".
bool is_crash(std::string_view notice) {
  return notice.starts_with("test '") && notice.find("' crashed: ") != std::string_view::npos;
}

void append_entry(std::string& doc, const TestDescriptor& desc, const TestOutcome& outcome,
                  Nanos time, const std::string& output, bool show_output) {
  const auto [class_name, test_name] = ci_class_and_name(desc);
  const bool bench = outcome.kind == TestOutcome::Kind::bench;
  // A benchmark's time is its sum divided by 1e9, so 2500000000 gives 2.5 seconds; the time
  // argument is not used for it. The "benchmark::" prefix keeps its class apart from that of
  // ordinary tests.
  doc += "    <testcase classname=\"" + attribute(bench ? "benchmark::" + class_name : class_name) +
         "\" name=\"" + attribute(test_name) + "\" time=\"" +
         (bench ? shortest_decimal(outcome.bench.sum / 1e9) : duration_seconds_text(time)) + "\"";
  // The line is written only together with a file, as it means nothing alone.
  if (!desc.source_file.empty()) {
    doc += " file=\"" + attribute(desc.source_file) + "\" line=\"" +
           std::to_string(desc.start_line) + "\"";
  }
  std::string body;
  if (outcome.kind == TestOutcome::Kind::ignored) {
    body = "<skipped message=\"" + attribute(desc.ignore_message.value_or("ignored")) + "\"/>";
  } else if (counts_as_failure(outcome)) {
    const FailureSummary summary = summarize_failure(desc, outcome, output);
    // A timeout shows in two ways: as the outcome's own kind, or only in the notice's first line.
    // It is tested before a crash, so it wins if both match.
    const bool timeout = outcome.kind == TestOutcome::Kind::time_limit_exceeded ||
                         (summary.first_line.starts_with("test '") &&
                          summary.first_line.find("' timed out after ") != std::string::npos);
    const char* type = timeout ? "timeout" : is_crash(summary.first_line) ? "crash" : "assert";
    body = "<failure message=\"" + attribute(summary.first_line) + "\" type=\"" + type + "\">" +
           element_text(summary.notice) + "</failure>";
    // A failed test's output is included whatever show_output says; that flag matters only for
    // tests that passed.
    if (!output.empty()) {
      body += "<system-out>" + element_text(output) + "</system-out>";
    }
  } else if (show_output && !output.empty() && !bench) {
    body = "<system-out>" + element_text(output) + "</system-out>";
  }
  // An empty body closes the element at once, which is how a passed test without shown output
  // appears.
  doc += body.empty() ? "/>\n" : ">" + body + "</testcase>\n";
}

}  // namespace

// Flooring to days and subtracting leaves the time of day, so 90061 seconds after the epoch gives
// 1970-01-02T01:01:01. The text carries no zone suffix.
std::string utc_timestamp_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// A name without a group falls back to split_test_name(), so the class still comes from the
// descriptor.
std::pair<std::string, std::string> ci_class_and_name(const TestDescriptor& desc) {
  const GroupedName grouped = split_group(desc.name);
  if (grouped.group.empty()) {
    return split_test_name(desc);
  }
  return {std::string(grouped.group), std::string(grouped.short_name)};
}

CiJunitWriter::CiJunitWriter(std::unique_ptr<ReportTerminal> out, std::string suite,
                             std::string started_at)
    : out_(std::move(out)), suite_(std::move(suite)), started_at_(std::move(started_at)) {}

// Kept only until the next test_result(), so the two calls for one test must not be interleaved
// with another test's.
IoResult<void> CiJunitWriter::test_span(const TestDescriptor&, const TestSpan& span) {
  span_time_ = span.end - span.start;
  return {};
}

IoResult<void> CiJunitWriter::test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                          std::optional<Nanos> exec_time,
                                          const CapturedOutput& output, const RunTally&) {
  // The measured time when there is one, else the time from the start to the result.
  const Nanos time = exec_time.value_or(span_time_.value_or(Nanos{0}));
  // Without this, a later test with neither a measured time nor a span would inherit this one's
  // duration.
  span_time_.reset();
  // The entry holds the output as its own string, because it is not used until run_end().
  entries_.push_back(Entry{desc, outcome, time, output.str()});
  return {};
}

IoResult<bool> CiJunitWriter::run_end(const RunTally& tally) {
  // Both counts come from the stored entries, so they agree with the elements written below.
  // Crashes and timeouts are counted as failures, which leaves errors at 0.
  std::uint64_t failures = 0;
  std::uint64_t skipped = 0;
  for (const Entry& entry : entries_) {
    failures += counts_as_failure(entry.outcome) ? 1U : 0U;
    skipped += entry.outcome.kind == TestOutcome::Kind::ignored ? 1U : 0U;
  }
  const std::string counts = "tests=\"" + std::to_string(entries_.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                             std::to_string(skipped) + "\" time=\"" +
                             duration_seconds_text(tally.total_time.value_or(Nanos{0})) + "\"";
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  doc += "<testsuites name=\"" + attribute(suite_) + "\" " + counts + ">\n";
  doc += "  <testsuite name=\"" + attribute(suite_) + "\" " + counts + " timestamp=\"" +
         started_at_ + "\">\n";
  for (const Entry& entry : entries_) {
    append_entry(doc, entry.desc, entry.outcome, entry.time, entry.output, tally.show_output);
  }
  doc += "  </testsuite>\n</testsuites>\n";
  // Cleared before the write, so even after a failed write a further call would not repeat these
  // entries.
  entries_.clear();
  DORVANE_TRY(write_and_flush(*out_, doc));
  // The verdict rests on the tally, not on the failures counted above.
  return tally.failed == 0;
}

}  // namespace runner
