#pragma once
// JunitFileWriter: a run's report with its JUnit document written to a file as well, as build
// systems ask for it (XML_OUTPUT_FILE). Every event goes to the report first, then to a
// CiJunitWriter that writes to a ReportFile; when the run ends, failed or not, the file is
// finished (a temporary file takes the path's name in one rename, so a reader of the path never
// sees half a document). A run that stops before its end removes the temporary file.

#include <memory>
#include <string>

#include "runner/report/report_writer.hpp"
#include "runner/system/report_file.hpp"

namespace runner {

class FileTerminal;

class JunitFileWriter final : public ReportWriter {
 public:
  // The writer that forwards to report and to the file (opened before the run with
  // ReportFile::open), whose document names its suite suite. Neither is null.
  static std::unique_ptr<ReportWriter> make(std::unique_ptr<ReportWriter> report,
                                            std::unique_ptr<ReportFile> file,
                                            const std::string& suite);
  ~JunitFileWriter() override;
  JunitFileWriter(const JunitFileWriter&) = delete;
  JunitFileWriter& operator=(const JunitFileWriter&) = delete;

  // Listings have no JUnit document: these go to the report only.
  IoResult<void> listing_start() override;
  IoResult<void> listed_test(const TestDescriptor& desc, std::string_view kind_word) override;
  IoResult<void> listing_end(const ListingTally& tally) override;

  // Each goes to the report, then to the file's writer; the first error is returned.
  IoResult<void> run_start(std::uint64_t test_count,
                           std::optional<std::uint64_t> shuffle_seed) override;
  IoResult<void> test_start(const TestDescriptor& desc) override;
  IoResult<void> test_timeout_notice(const TestDescriptor& desc) override;
  IoResult<void> test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                             std::optional<Nanos> exec_time, const CapturedOutput& output,
                             const RunTally& tally) override;
  IoResult<void> test_span(const TestDescriptor& desc, const TestSpan& span) override;
  IoResult<void> worker_restart(Nanos at) override;
  // The report's end, then the rest of the document, the file finished.
  // Returns the first error, else the report's answer.
  IoResult<bool> run_end(const RunTally& tally) override;
  IoResult<void> merged_run_times(double total_seconds, double compilation_seconds) override;

 private:
  JunitFileWriter(std::unique_ptr<ReportWriter> report, std::unique_ptr<FileTerminal> file,
                  const std::string& suite);

  std::unique_ptr<ReportWriter> report_;
  FileTerminal* file_;  // owned by junit_
  std::unique_ptr<ReportWriter> junit_;
};

}  // namespace runner
