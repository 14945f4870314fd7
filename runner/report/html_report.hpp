#pragma once
// HtmlReportWriter: a run's report with a self-contained HTML page of the run written at its end:
// the counts and the run's settings, a timeline with one lane per test thread and one bar per
// test, the failures with their notices and output, the slowest and the ignored tests, and a
// filter over the names. Every event goes to the report first; the page is built from what the
// events carried and written whole when the run ends (failed or not), or when the writer is
// dropped before that (a run that an error stopped), so a reader never sees half a page.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/execution/time_thresholds.hpp"
#include "runner/report/forwarding_writer.hpp"
#include "runner/system/report_file.hpp"

namespace runner {

// What the page says about the run besides its tests.
struct HtmlRunInfo {
  std::string suite;                      // the executable's name
  std::vector<std::string> command_line;  // program path first
  std::uint64_t threads = 1;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeThresholds> thresholds;  // with --ensure-time: the limits it enforces
  std::string started_at;                    // "YYYY-MM-DDTHH:MM:SS" in UTC
};

// One test as the page shows it.
struct HtmlTest {
  TestDescriptor desc;
  TestOutcome outcome;
  std::optional<TestSpan> span;
  std::optional<Nanos> exec_time;
  std::string output;  // kept for failures only
};

// The whole page for the tests in arrival order, the worker restarts (since the run's start),
// the tally and whether the run reached its end. Never fails.
std::string render_html_report(const HtmlRunInfo& info, const std::vector<HtmlTest>& tests,
                               const std::vector<Nanos>& restarts, const RunTally& tally,
                               bool complete);

class HtmlReportWriter final : public ForwardingWriter {
 public:
  // The writer that forwards to report and writes the page to file at the end.
  HtmlReportWriter(std::unique_ptr<ReportWriter> report, std::unique_ptr<ReportFile> file,
                   HtmlRunInfo info);
  ~HtmlReportWriter() override;
  HtmlReportWriter(const HtmlReportWriter&) = delete;
  HtmlReportWriter& operator=(const HtmlReportWriter&) = delete;

  // The seed of a shuffled run, once it is known.
  void set_shuffle_seed(std::optional<std::uint64_t> seed) { info_.shuffle_seed = seed; }

  IoResult<void> run_start(std::uint64_t test_count,
                           std::optional<std::uint64_t> shuffle_seed) override;
  IoResult<void> test_span(const TestDescriptor& desc, const TestSpan& span) override;
  IoResult<void> worker_restart(Nanos at) override;
  IoResult<void> test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                             std::optional<Nanos> exec_time, const CapturedOutput& output,
                             const RunTally& tally) override;
  // The report's end, then the page; returns the first error, else the report's answer.
  IoResult<bool> run_end(const RunTally& tally) override;

 private:
  std::unique_ptr<ReportFile> file_;
  HtmlRunInfo info_;
  std::vector<HtmlTest> tests_;
  std::vector<Nanos> restarts_;
  std::optional<TestSpan> next_span_;
  RunTally last_tally_;  // the counts as the last result left them, for a page written early
  bool written_ = false;
};

}  // namespace runner
