/*
 * Fans a run's events out to two writers: the wrapped report first, then a JUnit writer whose
 * bytes land in a report file. Listing calls and worker restarts go to the wrapped report alone.
 * An adapter lets the JUnit writer treat the file as a terminal; that writer owns the adapter,
 * while this class keeps a plain pointer to it for one purpose, to finish the file after the
 * document's last write. An error from the wrapped report ends the operation before the JUnit side
 * sees the event.
 */
#include "runner/report/junit_file_writer.hpp"

#include <utility>

#include "runner/report/ci_junit_writer.hpp"
#include "runner/terminal/report_terminal.hpp"

namespace runner {

// A report terminal over a report file: no colour, and nothing to flush, as every write goes to
// the operating system at once. finish() ends the writes and gives the file its name.
class FileTerminal final : public ReportTerminal {
 public:
  explicit FileTerminal(std::unique_ptr<ReportFile> file) : file_(std::move(file)) {}

  // A successful file write is reported as the full length, since the file's own result carries
  // only success or an error and no count of bytes.
  IoResult<std::size_t> write(std::string_view bytes) override {
    DORVANE_TRY(file_->write(bytes));
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<bool> set_foreground(std::uint8_t) override { return false; }
  IoResult<bool> reset() override { return false; }

  IoResult<void> finish() { return file_->finish(); }

 private:
  std::unique_ptr<ReportFile> file_;
};

std::unique_ptr<ReportWriter> JunitFileWriter::make(std::unique_ptr<ReportWriter> report,
                                                    std::unique_ptr<ReportFile> file,
                                                    const std::string& suite) {
  // The adapter type is known only in this source file, so callers hand over a plain ReportFile
  // and the wrapping happens here. The constructor is private, which is why std::make_unique
  // cannot be used for the writer itself.
  auto terminal = std::make_unique<FileTerminal>(std::move(file));
  return std::unique_ptr<ReportWriter>(
      new JunitFileWriter(std::move(report), std::move(terminal), suite));
}

// Members are initialised in the order the class declares them, so file_ takes its pointer before
// the next initialiser moves file away. Declaring junit_ ahead of file_ would leave file_ null.
// The timestamp is taken here, when the writer is built, not when the document ends.
JunitFileWriter::JunitFileWriter(std::unique_ptr<ReportWriter> report,
                                 std::unique_ptr<FileTerminal> file, const std::string& suite)
    : report_(std::move(report)),
      file_(file.get()),
      junit_(std::make_unique<CiJunitWriter>(std::move(file), suite, utc_timestamp_now())) {}

JunitFileWriter::~JunitFileWriter() = default;

IoResult<void> JunitFileWriter::listing_start() {
  return report_->listing_start();
}

IoResult<void> JunitFileWriter::listed_test(const TestDescriptor& desc,
                                            std::string_view kind_word) {
  return report_->listed_test(desc, kind_word);
}

IoResult<void> JunitFileWriter::listing_end(const ListingTally& tally) {
  return report_->listing_end(tally);
}

IoResult<void> JunitFileWriter::run_start(std::uint64_t test_count,
                                          std::optional<std::uint64_t> shuffle_seed) {
  DORVANE_TRY(report_->run_start(test_count, shuffle_seed));
  return junit_->run_start(test_count, shuffle_seed);
}

IoResult<void> JunitFileWriter::test_start(const TestDescriptor& desc) {
  DORVANE_TRY(report_->test_start(desc));
  return junit_->test_start(desc);
}

IoResult<void> JunitFileWriter::test_timeout_notice(const TestDescriptor& desc) {
  DORVANE_TRY(report_->test_timeout_notice(desc));
  return junit_->test_timeout_notice(desc);
}

IoResult<void> JunitFileWriter::test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                            std::optional<Nanos> exec_time,
                                            const CapturedOutput& output, const RunTally& tally) {
  DORVANE_TRY(report_->test_result(desc, outcome, exec_time, output, tally));
  return junit_->test_result(desc, outcome, exec_time, output, tally);
}

IoResult<void> JunitFileWriter::test_span(const TestDescriptor& desc, const TestSpan& span) {
  DORVANE_TRY(report_->test_span(desc, span));
  return junit_->test_span(desc, span);
}

IoResult<void> JunitFileWriter::worker_restart(Nanos at) {
  return report_->worker_restart(at);
}

IoResult<bool> JunitFileWriter::run_end(const RunTally& tally) {
  // The test below asks whether the report's end met an I/O error, not whether the tests passed. A
  // run with failed tests holds the value false without an error, so it goes on and still gets its
  // file; after an error the file is left unfinished.
  const IoResult<bool> succeeded = report_->run_end(tally);
  if (!succeeded) {
    return succeeded;
  }
  // The closing part of the document must be written before finish(), which ends the writes and
  // gives the file its name.
  DORVANE_TRY(junit_->run_end(tally));
  DORVANE_TRY(file_->finish());
  return succeeded;
}

IoResult<void> JunitFileWriter::merged_run_times(double total_seconds, double compilation_seconds) {
  DORVANE_TRY(report_->merged_run_times(total_seconds, compilation_seconds));
  return junit_->merged_run_times(total_seconds, compilation_seconds);
}

}  // namespace runner
