/*
 * Condenses a failed test's outcome and captured output into the few texts a report prints, and
 * holds the name splitting and the pass-or-fail decision. summarize_failure starts from the test's
 * own source position, looks for the last failure notice in the repaired output and takes location
 * and message from it. The outcome is applied after that, so its message wins over one found in
 * the output. Fallbacks run last, which is why first_line is never empty, while notice stays empty
 * if the test printed nothing and gave no message.
 */
#include "runner/report/failure_summary.hpp"

#include <charconv>
#include <optional>

#include "runner/text/text.hpp"

namespace runner {
namespace {

// Up to the first line feed, without a carriage return before it.
std::string_view first_line_of(std::string_view text) {
  // Text without a line feed counts as one line; the result is a view into the argument.
  const std::size_t end = text.find('\n');
  std::string_view line = end == std::string_view::npos ? text : text.substr(0, end);
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

std::string_view trim_trailing_newlines(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The start of the last notice that a line of the output begins: a failure raised on a test's
// thread ("thread 'name' (id) panicked at f:l:c:"), its end by termination, a crash, its time
// limit, or the run's interruption.
std::optional<std::size_t> last_notice_start(std::string_view output) {
  // Overwritten at each match, so the last notice wins. The offset fits only the text that was
  // searched.
  std::optional<std::size_t> found;
  for (std::size_t at = 0; at < output.size();) {
    const std::string_view line = output.substr(at);
    if (line.starts_with("thread '") || line.starts_with("test '")) {
      // The markers are looked for in this line alone; the view itself runs to the end of the
      // output, where a later line could match.
      const std::string_view head = first_line_of(line);
      if (head.find(") panicked at ") != std::string_view::npos ||
          head.find(") terminated:") != std::string_view::npos ||
          head.find("' crashed: ") != std::string_view::npos ||
          head.find("' interrupted: ") != std::string_view::npos ||
          head.find("' timed out after ") != std::string_view::npos) {
        found = at;
      }
    }
    const std::size_t next = output.find('\n', at);
    if (next == std::string_view::npos) {
      break;
    }
    // After a final line feed this equals the size and ends the loop.
    at = next + 1;
  }
  return found;
}

// "path:line:column:" at the end of a notice's first line.
bool parse_location(std::string_view head, std::string& file, std::uint64_t& line) {
  const std::size_t marker = head.find(") panicked at ");
  if (marker == std::string_view::npos || !head.ends_with(':')) {
    return false;
  }
  // The marker is 14 characters long. It ends in a space and the head in a colon, so at least that
  // colon is left to remove.
  std::string_view where = head.substr(marker + 14);
  where.remove_suffix(1);
  const std::size_t column_colon = where.rfind(':');
  if (column_colon == std::string_view::npos) {
    return false;
  }
  // Searching from the right keeps colons inside the path. A column colon at 0 wraps the start
  // position to the end of the text, finds the same colon again and is rejected by the check for
  // 0.
  const std::size_t line_colon = where.rfind(':', column_colon - 1);
  if (line_colon == std::string_view::npos || line_colon == 0) {
    return false;
  }
  const std::string_view digits = where.substr(line_colon + 1, column_colon - line_colon - 1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Rejects an empty number, an overflow and trailing characters such as "12a"; the column's text
  // is not checked.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return false;
  }
  file = std::string(where.substr(0, line_colon));
  line = number;
  return true;
}

}  // namespace

// Both parts are views into name, which must outlive them. "ns::f::case<a::b>" splits at index 5
// into "ns::f" and "case<a::b>", because the inner "::" is met at depth 1.
GroupedName split_group(std::string_view name) {
  int depth = 0;
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '<' || c == '(' || c == '[') {
      ++depth;
    } else if ((c == '>' || c == ')' || c == ']') && depth > 0) {
      // A closing bracket without an opening one is ignored, so depth never goes negative and
      // hides later separators.
      --depth;
    } else if (c == ':' && depth == 0 && i + 1 < name.size() && name[i + 1] == ':') {
      last = i;
      // Steps over the second colon so that it cannot begin another separator: "a:::b" gives "a"
      // and ":b".
      ++i;
    }
  }
  if (!last) {
    return {{}, name};
  }
  return {name.substr(0, *last), name.substr(*last + 2)};
}

FailureSummary summarize_failure(const TestDescriptor& desc, const TestOutcome& outcome,
                                 std::string_view output) {
  FailureSummary summary;
  // These stand unless a notice with a readable location replaces them.
  summary.file = std::string(desc.source_file);
  summary.line = desc.start_line;
  // Owns the repaired text that the views below point into; the notice's offset counts in this
  // text, not in output.
  const std::string text = lossy_utf8(output);
  if (const auto start = last_notice_start(text)) {
    const std::string_view notice = std::string_view(text).substr(*start);
    summary.notice = std::string(trim_trailing_newlines(notice));
    const std::string_view head = first_line_of(notice);
    if (head.starts_with("test '")) {
      summary.first_line = std::string(head);  // the runner's own notice: all in one line
    } else {
      (void)parse_location(head, summary.file, summary.line);
      // The message is on the line after the head. With nothing after the head, body is the
      // notice's size and the message is empty, which leads to the fallbacks below.
      const std::size_t body = head.size() < notice.size() ? head.size() + 1 : notice.size();
      summary.first_line = std::string(first_line_of(notice.substr(body)));
    }
  }
  if (outcome.kind == TestOutcome::Kind::failed_with_message) {
    summary.first_line = std::string(first_line_of(outcome.message));
    // A notice found in the output is kept, with the message added beneath it as a note.
    if (!summary.notice.empty()) {
      summary.notice += "\n";
    }
    summary.notice += "note: " + outcome.message;
  } else if (outcome.kind == TestOutcome::Kind::time_limit_exceeded && summary.first_line.empty()) {
    summary.first_line = "the test ran longer than its time limit";
    summary.notice = summary.first_line;
  }
  if (summary.first_line.empty()) {
    summary.first_line = "the test failed";
  }
  if (summary.notice.empty()) {
    // Without a notice the whole output stands in for it.
    summary.notice = std::string(trim_trailing_newlines(text));
  }
  return summary;
}

bool counts_as_failure(const TestOutcome& outcome) {
  using Kind = TestOutcome::Kind;
  return outcome.kind != Kind::ok && outcome.kind != Kind::ignored && outcome.kind != Kind::bench;
}

}  // namespace runner
