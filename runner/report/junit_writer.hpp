#pragma once
// JunitReportWriter: the report of the junit format, for runs only. It writes the XML declaration
// when the run starts, keeps every outcome as a PendingResult while the run goes on, and writes
// the rest of the one-line JUnit document when the run ends. Listings of the junit format use
// the pretty listing, so it has no listing operations; nor does it show test starts, long-running
// notices or merged-run times.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/report/report_writer.hpp"
#include "runner/terminal/report_terminal.hpp"

namespace runner {

// The class-name word for a unit test that sits at the top level, outside any module.
inline constexpr std::string_view top_level_class_name = "root";

// The class name and the test name of a test case entry, by the test's kind:
// - unit: the name split at every "::" from the left; the class name is all parts but the last
//   joined with "::" (top_level_class_name when there is no "::"), the test name the last part;
// - integration: "integration" and the whole name;
// - doc: the parts before and after the first " - ", each without leading and trailing ASCII
//   white space; a name without " - " gives "doc" and the whole name trimmed;
// - unknown: "unknown" and the whole name.
// Both are returned as they are; the writer escapes them.
std::pair<std::string, std::string> split_test_name(const TestDescriptor& desc);

// One outcome received during the run, kept until the run ends.
struct PendingResult {
  TestDescriptor descriptor;
  TestOutcome outcome;
  Nanos duration{0};   // the measured execution time; zero when none was measured
  std::string output;  // the captured bytes, possibly empty
};

class JunitReportWriter final : public ReportWriter {
 public:
  // Writes through out (standard output; its colour operations are never used). out is not null.
  explicit JunitReportWriter(std::unique_ptr<ReportTerminal> out);

  // Writes the XML declaration without a line feed; returns the write or flush error unchanged.
  IoResult<void> run_start(std::uint64_t test_count,
                           std::optional<std::uint64_t> shuffle_seed) override;
  // Appends a PendingResult and writes nothing; always succeeds.
  IoResult<void> test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                             std::optional<Nanos> exec_time, const CapturedOutput& output,
                             const RunTally& tally) override;
  // Takes the pending results out and writes the rest of the document, with its closing line
  // feed, in one write; returns the write or flush error unchanged, else whether the failed
  // count is zero.
  IoResult<bool> run_end(const RunTally& tally) override;

  // The outcomes received so far and not yet written, in arrival order.
  const std::vector<PendingResult>& pending() const { return pending_; }

 private:
  std::unique_ptr<ReportTerminal> out_;
  std::vector<PendingResult> pending_;
};

}  // namespace runner
