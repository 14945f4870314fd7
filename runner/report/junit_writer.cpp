/*
 * Gathers test outcomes in memory and turns them into one JUnit document at the end of the run.
 * The start call writes only the XML declaration; each result is then queued, and the end call
 * empties the queue, builds the body as a single string and writes it. Each entry's class and test
 * names are derived from the test's descriptor and escaped as they enter the document. The suite's
 * counts come from the run's tally, not from the queue.
 */
#include "runner/report/junit_writer.hpp"

#include "runner/report/flushed_write.hpp"
#include "runner/text/text.hpp"
#include "runner/text/xml_text.hpp"

namespace runner {
namespace {

// Gives a view into the caller's text, so it lives no longer than that text. Text of nothing but
// white space gives an empty view. For "  a b " the first and last kept positions are 2 and 4, and
// the length 4 - 2 + 1 = 3 keeps the inner space.
std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

std::pair<std::string, std::string> split_unit_name(std::string_view name) {
  // Scanning left to right matters for runs of colons: "a:::b" splits into "a" and ":b".
  std::size_t last_separator = std::string_view::npos;
  // Each search resumes two characters on, past the separator just found, so matches never
  // overlap. In "a::b::c" the matches are at 1 and 4, which gives "a::b" and "c". A search from
  // the right would cut "a:::b" at 2 instead of 1.
  for (std::size_t found = name.find("::"); found != std::string_view::npos;
       found = name.find("::", found + 2)) {
    last_separator = found;
  }
  if (last_separator == std::string_view::npos) {
    return {std::string(top_level_class_name), std::string(name)};
  }
  return {std::string(name.substr(0, last_separator)),
          std::string(name.substr(last_separator + 2))};
}

// Only the first " - " separates, so "a.rs - f - g" gives "a.rs" and "f - g". The 3 added below is
// the separator's length.
std::pair<std::string, std::string> split_doc_name(std::string_view name) {
  const std::size_t separator = name.find(" - ");
  if (separator == std::string_view::npos) {
    return {"doc", std::string(trim_ascii_space(name))};
  }
  return {std::string(trim_ascii_space(name.substr(0, separator))),
          std::string(trim_ascii_space(name.substr(separator + 3)))};
}

// Names go into attributes; escaping them keeps a name holding a quote, "<" or "&" from breaking
// the document, and changes nothing for ordinary names.
std::string attribute(std::string_view text) {
  return escape_xml_attribute(xml_characters(text));
}

// Adds at most one testcase element to doc. An ignored test adds none and shows up only in the
// suite's skipped count. show_output matters for passed tests alone: a failed one carries its
// captured output whatever the option says.
void append_entry(std::string& doc, const PendingResult& result, bool show_output) {
  const TestOutcome& outcome = result.outcome;
  if (outcome.kind == TestOutcome::Kind::ignored) {
    return;
  }
  const auto [class_name, test_name] = split_test_name(result.descriptor);
  if (outcome.kind == TestOutcome::Kind::bench) {
    // The benchmark's time is the sum of its per-iteration samples in nanoseconds.
    doc += "<testcase classname=\"benchmark::" + attribute(class_name) + "\" name=\"" +
           attribute(test_name) + "\" time=\"" + shortest_decimal(outcome.bench.sum) + "\" />";
    return;
  }

  // The opening tag is left without its closing bracket, because the outcome decides how it ends:
  // "/>" for an entry with no content, ">" where child elements follow. Each case below must
  // therefore close it.
  doc += "<testcase classname=\"" + attribute(class_name) + "\" name=\"" + attribute(test_name) +
         "\" time=\"" + duration_seconds_text(result.duration) + "\"";
  const auto output_part = [&] {
    if (!result.output.empty()) {
      doc += "<system-out>" + to_cdata(result.output) + "</system-out>";
    }
  };
  switch (outcome.kind) {
    case TestOutcome::Kind::ok:
      // Emptiness is checked here as well as in output_part, since it also picks the self-closing
      // form.
      if (show_output && !result.output.empty()) {
        doc += ">";
        output_part();
        doc += "</testcase>";
      } else {
        doc += "/>";
      }
      return;
    case TestOutcome::Kind::failed:
      doc += "><failure type=\"assert\"/>";
      output_part();
      doc += "</testcase>";
      return;
    case TestOutcome::Kind::failed_with_message:
      doc += "><failure message=\"" + attribute(outcome.message) + "\" type=\"assert\"/>";
      output_part();
      doc += "</testcase>";
      return;
    case TestOutcome::Kind::time_limit_exceeded:
      doc += "><failure type=\"timeout\"/></testcase>";
      return;
    case TestOutcome::Kind::ignored:
    case TestOutcome::Kind::bench:
      return;  // handled above
  }
}

}  // namespace

// A descriptor's group, when set and a prefix of the name, takes precedence over the rules by
// kind. Group "a::b" with name "a::b::c" gives "a::b" and "c". The size test asks for more than
// two characters beyond the group, so the test name is never empty on this path and substr stays
// in range.
std::pair<std::string, std::string> split_test_name(const TestDescriptor& desc) {
  if (!desc.group.empty() && desc.name.size() > desc.group.size() + 2 &&
      desc.name.starts_with(desc.group)) {
    return {std::string(desc.group), std::string(desc.name.substr(desc.group.size() + 2))};
  }
  switch (desc.kind) {
    case TestKind::unit:
      return split_unit_name(desc.name);
    case TestKind::integration:
      return {"integration", std::string(desc.name)};
    case TestKind::doc:
      return split_doc_name(desc.name);
    case TestKind::unknown:
      break;
  }
  return {"unknown", std::string(desc.name)};
}

JunitReportWriter::JunitReportWriter(std::unique_ptr<ReportTerminal> out) : out_(std::move(out)) {}

IoResult<void> JunitReportWriter::run_start(std::uint64_t, std::optional<std::uint64_t>) {
  return write_and_flush(*out_, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

IoResult<void> JunitReportWriter::test_result(const TestDescriptor& desc,
                                              const TestOutcome& outcome,
                                              std::optional<Nanos> exec_time,
                                              const CapturedOutput& output, const RunTally&) {
  pending_.push_back(PendingResult{desc, outcome, exec_time.value_or(Nanos{0}), output.str()});
  return {};
}

IoResult<bool> JunitReportWriter::run_end(const RunTally& tally) {
  // The queue is emptied before anything is written, so it is empty afterwards even if the write
  // fails, and a second call would not repeat these entries.
  const std::vector<PendingResult> results = std::exchange(pending_, {});
  // The body goes out in one write: test threads still running with capture off (after a
  // fail-fast stop) can then print only before or after it, never inside an element.
  std::string doc = "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\"";
  // Ignored tests appear in these counts only: with three results of which one is ignored, skipped
  // is 1 and two testcase elements follow.
  doc += " failures=\"" + std::to_string(tally.failed) + "\" tests=\"" +
         std::to_string(tally.total) + "\" skipped=\"" + std::to_string(tally.ignored) + "\" >";
  for (const PendingResult& result : results) {
    append_entry(doc, result, tally.show_output);
  }
  doc += "<system-out/><system-err/></testsuite></testsuites>\n";
  DORVANE_TRY(write_and_flush(*out_, doc));
  return tally.failed == 0;
}

}  // namespace runner
