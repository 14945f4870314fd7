#pragma once
// ForwardingWriter: a report that passes every event on to another one. Writers that add a file
// or a stream beside the run's report derive from it and override what they take part in,
// calling the base first so that the report sees each event before they do.

#include <memory>
#include <utility>

#include "runner/report/report_writer.hpp"

namespace runner {

class ForwardingWriter : public ReportWriter {
 public:
  // report is not null.
  explicit ForwardingWriter(std::unique_ptr<ReportWriter> report) : report_(std::move(report)) {}

  IoResult<void> listing_start() override { return report_->listing_start(); }
  IoResult<void> listed_test(const TestDescriptor& desc, std::string_view kind_word) override {
    return report_->listed_test(desc, kind_word);
  }
  IoResult<void> listing_end(const ListingTally& tally) override {
    return report_->listing_end(tally);
  }
  IoResult<void> run_start(std::uint64_t test_count,
                           std::optional<std::uint64_t> shuffle_seed) override {
    return report_->run_start(test_count, shuffle_seed);
  }
  IoResult<void> test_start(const TestDescriptor& desc) override {
    return report_->test_start(desc);
  }
  IoResult<void> test_timeout_notice(const TestDescriptor& desc) override {
    return report_->test_timeout_notice(desc);
  }
  IoResult<void> test_span(const TestDescriptor& desc, const TestSpan& span) override {
    return report_->test_span(desc, span);
  }
  IoResult<void> worker_restart(Nanos at) override { return report_->worker_restart(at); }
  IoResult<void> test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                             std::optional<Nanos> exec_time, const CapturedOutput& output,
                             const RunTally& tally) override {
    return report_->test_result(desc, outcome, exec_time, output, tally);
  }
  IoResult<bool> run_end(const RunTally& tally) override { return report_->run_end(tally); }
  IoResult<void> merged_run_times(double total_seconds, double compilation_seconds) override {
    return report_->merged_run_times(total_seconds, compilation_seconds);
  }

 private:
  std::unique_ptr<ReportWriter> report_;
};

}  // namespace runner
