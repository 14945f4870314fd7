/*
 * Builds pretty or terse report writers over a terminal that records their output, and drives them
 * through a simulated test run. Settings collects the options, and make_writer turns them into a
 * writer bound to a Recording. DriverStandIn then calls start, finish once per test and end,
 * passing along a tally that grows with each outcome. TallyBuilder skips the run and makes a
 * finished tally that can be given straight to run_end.
 */
#pragma once
// What the console writer tests share: writers on a recording terminal, settings set one by one,
// a stand-in for the driver's calls and the tallies it keeps.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matchers.hpp"
#include "outcome_kind.hpp"
#include "recording_terminal.hpp"
#include "runner/report/console_writer.hpp"
#include "runner/report/run_tally.hpp"

namespace runner::testing_support {

using std::chrono::milliseconds;

enum class Form { pretty, terse };

// Writer settings, set one by one: Settings().with_colour().one_thread().width(12).
struct Settings {
  bool colour = false;
  bool parallel = true;
  std::optional<TimeThresholds> thresholds;
  std::size_t name_width = 0;

  // Each setter returns the same object, so calls chain, and a later call for the same option
  // overrides an earlier one.
  Settings& with_colour(bool on = true) {
    colour = on;
    return *this;
  }
  Settings& threads(bool more_than_one) {
    parallel = more_than_one;
    return *this;
  }
  Settings& one_thread() { return threads(false); }
  Settings& times(const TimeThresholds& limits) {
    thresholds = limits;
    return *this;
  }
  Settings& width(std::size_t w) {
    name_width = w;
    return *this;
  }
};

inline std::unique_ptr<ReportWriter> make_writer(Form form, Recording& rec,
                                                 const Settings& s = Settings()) {
  // The writer owns the terminal, but the terminal keeps only a reference to rec, so rec must
  // outlive the writer.
  auto terminal = std::make_unique<RecordingTerminal>(rec);
  // Filled by position: name_width comes before thresholds here, the reverse of their order in
  // Settings.
  const ConsoleSettings settings{s.colour, s.parallel, s.name_width, s.thresholds};
  if (form == Form::pretty) {
    return std::make_unique<PrettyReportWriter>(std::move(terminal), settings);
  }
  return std::make_unique<TerseReportWriter>(std::move(terminal), settings);
}

inline const char* form_name(Form form) {
  return form == Form::pretty ? "pretty" : "terse";
}

inline TestDescriptor integration_test(std::string_view name) {
  TestDescriptor desc;
  desc.name = name;
  desc.kind = TestKind::integration;
  return desc;
}

inline std::vector<TestDescriptor> five_tests() {
  return {
      integration_test("file_write_succeeds_regardless_of_mirror_to_console_setting"),
      integration_test("rotation_removes_oldest_file_when_max_files_exceeded"),
      integration_test("rotation_triggers_when_active_log_reaches_max_bytes"),
      integration_test("write_log_line_appends_multiple_lines_to_same_file"),
      integration_test("write_log_line_creates_file_and_appends_content"),
  };
}

// Calls the writer as the driver does and keeps the tally as the driver does. Every operation
// must succeed and leave nothing unflushed.
class DriverStandIn {
 public:
  DriverStandIn(ReportWriter& writer, const Recording& rec) : writer_(writer), rec_(rec) {}

  void start(std::uint64_t count, std::optional<std::uint64_t> seed = std::nullopt) {
    tally.total = count;
    check(writer_.run_start(count, seed));
  }

  // The writer gets the tally before this outcome is counted, so test_result sees the counts of
  // the earlier tests only. The output is moved into the tally last, once the writer no longer
  // needs it.
  void finish(const TestDescriptor& desc, const TestOutcome& outcome, std::string output = {},
              std::optional<Nanos> exec_time = std::nullopt) {
    check(writer_.test_start(desc));
    check(writer_.test_result(desc, outcome, exec_time, output, tally));
    count_outcome(tally, desc, outcome, std::move(output));
  }

  // Returns true only when run_end succeeds and reports true; a failed call also gives false, but
  // is recorded as a test failure first. The total time has to be in the tally before run_end
  // receives it.
  bool end(Nanos total_time = milliseconds(20)) {
    tally.total_time = total_time;
    const IoResult<bool> succeeded = writer_.run_end(tally);
    EXPECT_TRUE(is_ok(succeeded)) << succeeded.error().message();
    EXPECT_FALSE(rec_.unflushed) << "run_end left bytes unflushed";
    return succeeded.ok() && *succeeded;
  }

  RunTally tally;

 private:
  void check(const IoResult<void>& result) {
    EXPECT_TRUE(is_ok(result)) << result.error().message();
    EXPECT_FALSE(rec_.unflushed) << "a piece was left unflushed";
  }
  ReportWriter& writer_;
  const Recording& rec_;
};

// A tally as the driver leaves it, for run_end alone.
struct TallyBuilder {
  RunTally tally;
  TallyBuilder& pass(std::string_view name, CapturedOutput output = {}) {
    count_outcome(tally, integration_test(name), TestOutcome::ok(), std::move(output));
    return *this;
  }
  TallyBuilder& fail(std::string_view name, CapturedOutput output = {}) {
    count_outcome(tally, integration_test(name), TestOutcome::failed(), std::move(output));
    return *this;
  }
  TallyBuilder& time_fail(std::string_view name, CapturedOutput output = {}) {
    count_outcome(tally, integration_test(name), TestOutcome::time_limit_exceeded(),
                  std::move(output));
    return *this;
  }
  TallyBuilder& show_output() {
    tally.show_output = true;
    return *this;
  }
  // Derives the total from the counts, so 2 passed and 1 failed give 3, and sets a fixed time of
  // 61.237 seconds. The result is a copy of the builder's tally.
  RunTally done() {
    tally.total = tally.passed + tally.failed;
    tally.total_time = std::chrono::milliseconds(61'237);
    return tally;
  }
};

}  // namespace runner::testing_support
