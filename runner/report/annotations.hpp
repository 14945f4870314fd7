#pragma once
// AnnotationWriter: a run's report with one GitHub Actions error command per failed test on
// standard error ("::error file=F,line=L,title=NAME::first line of the notice"), which a workflow
// shows on the lines of a pull request. The path is made relative to the workspace when it lies
// inside it.

#include <memory>
#include <string>

#include "runner/report/forwarding_writer.hpp"

namespace runner {

// The command for one failure. workspace may be empty.
std::string github_error_command(const TestDescriptor& desc, const TestOutcome& outcome,
                                 std::string_view output, std::string_view workspace);

class AnnotationWriter final : public ForwardingWriter {
 public:
  AnnotationWriter(std::unique_ptr<ReportWriter> report, std::string workspace);

  // The report's result first, then the command when the test failed.
  IoResult<void> test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                             std::optional<Nanos> exec_time, const CapturedOutput& output,
                             const RunTally& tally) override;

 private:
  std::string workspace_;
};

}  // namespace runner
