/*
 * Turns each failed test into a one-line workflow command on standard error, while the wrapped
 * writer produces the normal report. A result goes to that writer first; if it counts as a
 * failure, its notice is summarized, the path shortened, and every part escaped before the line is
 * joined. The writer itself keeps nothing but the workspace path between results.
 */
#include "runner/report/annotations.hpp"

#include <utility>

#include "runner/report/failure_summary.hpp"
#include "runner/system/std_streams.hpp"
#include "runner/text/text.hpp"

namespace runner {
namespace {

// The escapes of a command's message, and, with property set, of a property's value.
std::string escaped(std::string_view text, bool property) {
  // One pass over the input, so the percent signs it adds are not escaped again. As a property,
  // "50%: a" becomes "50%25%3A a"; as a message the colon stays.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      case ':':
        out += property ? "%3A" : ":";
        break;
      case ',':
        out += property ? "%2C" : ",";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string relative_to(std::string file, std::string_view workspace) {
  while (workspace.size() > 1 && (workspace.back() == '/' || workspace.back() == '\\')) {
    workspace.remove_suffix(1);
  }
  // The separator check keeps a sibling out: with workspace "/work", "/work/src/a.cpp" becomes
  // "src/a.cpp" but "/work2/a.cpp" stays whole.
  if (!workspace.empty() && file.size() > workspace.size() && file.starts_with(workspace) &&
      (file[workspace.size()] == '/' || file[workspace.size()] == '\\')) {
    file.erase(0, workspace.size() + 1);
  }
  for (char& c : file) {
    c = c == '\\' ? '/' : c;
  }
  return file;
}

}  // namespace

std::string github_error_command(const TestDescriptor& desc, const TestOutcome& outcome,
                                 std::string_view output, std::string_view workspace) {
  const FailureSummary summary = summarize_failure(desc, outcome, output);
  std::string command = "::error file=" + escaped(relative_to(summary.file, workspace), true);
  if (summary.line != 0) {
    command += ",line=" + std::to_string(summary.line);
  }
  command += ",title=" + escaped(lossy_utf8(desc.name), true) +
             "::" + escaped(lossy_utf8(summary.first_line), false) + "\n";
  return command;
}

AnnotationWriter::AnnotationWriter(std::unique_ptr<ReportWriter> report, std::string workspace)
    : ForwardingWriter(std::move(report)), workspace_(std::move(workspace)) {}

// Failures to flush or write the command are ignored on purpose of the casts below, so they do not
// turn into an error of the report.
IoResult<void> AnnotationWriter::test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                             std::optional<Nanos> exec_time,
                                             const CapturedOutput& output, const RunTally& tally) {
  DORVANE_TRY(ForwardingWriter::test_result(desc, outcome, exec_time, output, tally));
  if (!counts_as_failure(outcome)) {
    return {};
  }
  // Standard output's complete lines go first, so the command stands on a line of its own in
  // a log that merges both streams.
  (void)stream_flush(StdStream::out);
  (void)stream_write(StdStream::err, github_error_command(desc, outcome, output.str(), workspace_));
  return {};
}

}  // namespace runner
