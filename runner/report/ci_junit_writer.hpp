#pragma once
// CiJunitWriter: the JUnit document written to the file a build system names (XML_OUTPUT_FILE),
// in the shape CI systems read: the suite named after the executable, one <testcase> per test
// that ran or was ignored, the class name from the test's group, times always, and each failure
// with its first line as message and its whole notice as text. The document of --format junit
// is the other writer's (junit_writer.hpp).

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/report/report_writer.hpp"
#include "runner/terminal/report_terminal.hpp"

namespace runner {

class CiJunitWriter final : public ReportWriter {
 public:
  // suite: the suite's name; started_at: the run's start as "YYYY-MM-DDTHH:MM:SS" (UTC).
  CiJunitWriter(std::unique_ptr<ReportTerminal> out, std::string suite, std::string started_at);

  IoResult<void> test_span(const TestDescriptor& desc, const TestSpan& span) override;
  IoResult<void> test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                             std::optional<Nanos> exec_time, const CapturedOutput& output,
                             const RunTally& tally) override;
  // The whole document in one write.
  IoResult<bool> run_end(const RunTally& tally) override;

 private:
  struct Entry {
    TestDescriptor desc;
    TestOutcome outcome;
    Nanos time{0};
    std::string output;
  };

  std::unique_ptr<ReportTerminal> out_;
  std::string suite_;
  std::string started_at_;
  std::optional<Nanos> span_time_;  // of the result that comes next
  std::vector<Entry> entries_;
};

// The system clock's time now as "YYYY-MM-DDTHH:MM:SS", in UTC.
std::string utc_timestamp_now();

// The class name and test name of a test's entry: its group and the rest of its name, or, for a
// test without a group, the class name and name of the junit format.
std::pair<std::string, std::string> ci_class_and_name(const TestDescriptor& desc);

}  // namespace runner
