#include "dorvane/run.hpp"
#include "runner/base/public_api.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "runner/base/io_error.hpp"
#include "runner/cli/run_options.hpp"
#include "runner/execution/capture.hpp"
#include "runner/execution/failure.hpp"
#include "runner/execution/test_execution.hpp"
#include "runner/platform/platform.hpp"
#include "runner/platform/thread_stacks.hpp"
#include "runner/report/annotations.hpp"
#include "runner/report/ci_junit_writer.hpp"
#include "runner/report/html_report.hpp"
#include "runner/report/junit_file_writer.hpp"
#include "runner/report/result_log.hpp"
#include "runner/report/run_tally.hpp"
#include "runner/report/writer_factory.hpp"
#include "runner/run/build_protocol.hpp"
#include "runner/run/driver.hpp"
#include "runner/run/hang_report.hpp"
#include "runner/run/run_phases.hpp"
#include "runner/run/scheduler.hpp"
#include "runner/run/selection.hpp"
#include "runner/system/environment.hpp"
#include "runner/system/std_streams.hpp"
#include "runner/text/number.hpp"
#include "runner/text/text.hpp"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

// How long the threads of the running tests have to show their stacks.
constexpr Nanos kStackWait = std::chrono::seconds(2);

[[noreturn]] void finish_process_now(int status) {
  std::cout.flush();
  std::cerr.flush();
  (void)stream_flush(StdStream::out);
  std::fflush(nullptr);
  platform::exit_now(status);
}

void write_error_line(const std::string& message) {
  (void)stream_flush(StdStream::out);
  (void)stream_write(StdStream::err, "error: " + message + "\n");
}

// The optional result log of a run or a listing.
class ResultLog {
 public:
  IoResult<void> open(const std::optional<std::string>& path) {
    if (!path) {
      return {};
    }
    auto file = platform::open_file(*path, platform::OpenMode::truncate_create);
    if (!file) {
      return file.error();
    }
    file_ = std::move(file).value();
    return {};
  }
  bool is_open() const { return file_ != nullptr; }
  IoResult<void> write(const std::string& line) {
    return file_ ? file_->write_all(line) : IoResult<void>();
  }

 private:
  std::unique_ptr<platform::File> file_;
};

IoResult<void> list_tests(std::span<const TestDescriptor> all, const RunOptions& options,
                          const BuildProtocol& protocol) {
  if (options.list_time_limits) {
    for (const TestDescriptor& desc : filter_tests(all, options, protocol.shard)) {
      if (const std::optional<Nanos> limit = time_limit_of(desc, options.test_timeout)) {
        DORVANE_TRY(stream_write(
            StdStream::out, std::string(desc.name) + ": limit " + seconds_text(*limit) + "\n"));
      }
    }
    return {};
  }
  auto writer = make_listing_writer(options);
  ListingTally tally;
  ResultLog log;
  DORVANE_TRY(log.open(options.log_file));
  DORVANE_TRY(writer->listing_start());
  for (const TestDescriptor& desc : filter_tests(all, options, protocol.shard)) {
    const bool bench = desc.function.kind == TestFunction::Kind::bench;
    const std::string_view kind_word = bench ? "benchmark" : "test";
    ++(bench ? tally.benchmarks : tally.tests);
    if (desc.ignore) {
      ++tally.ignored;
    }
    DORVANE_TRY(writer->listed_test(desc, kind_word));
    DORVANE_TRY(log.write(listing_log_line(desc, kind_word)));
  }
  return writer->listing_end(tally);
}

// One run: the writer, the tally and the log, which the scheduler's events feed.
class Run final : public PhaseEvents {
 public:
  Run(const RunOptions& options, std::unique_ptr<ReportWriter> writer, const TimeLimits& limits,
      bool watch_stacks)
      : options_(options), writer_(std::move(writer)), limits_(limits) {
    test_settings_.watch_stacks = watch_stacks;
  }

  IoResult<void> open_log() { return log_.open(options_.log_file); }
  RunTally& tally() { return tally_; }
  ReportWriter& writer() { return *writer_; }

  // The run's clock starts: spans count from here.
  void begin(Clock::time_point start) { start_ = start; }

  // Runs the plan's tests and benchmarks on threads of this process.
  IoResult<void> run(const RunPlan& plan) {
    const bool watch_stacks = test_settings_.watch_stacks;
    test_settings_ = plan.test_settings;
    test_settings_.watch_stacks = watch_stacks;
    const TestStarter start = [this](const TestDescriptor& desc, std::uint64_t serial,
                                     const std::shared_ptr<ResultChannel>& channel) {
      return start_test(desc, serial, test_settings_, channel);
    };
    return run_phases(PhasedTests{plan.tests, plan.benchmarks}, plan.test_schedule, start, *this);
  }

  IoResult<void> schedule_starting(std::uint64_t) override {
    // Serials restart with each schedule: what an earlier one abandoned holds no lane.
    running_.clear();
    std::fill(lanes_.begin(), lanes_.end(), false);
    return {};
  }

  IoResult<void> test_starting(std::uint64_t serial, const TestDescriptor& desc) override {
    if (test_settings_.watch_stacks) {
      names_.resize(std::max<std::size_t>(names_.size(), serial + 1));
      names_[serial] = desc.name;
    }
    DORVANE_TRY(writer_->test_start(desc));
    const auto free = std::find(lanes_.begin(), lanes_.end(), false);
    const auto lane = static_cast<std::uint32_t>(free - lanes_.begin());
    if (free == lanes_.end()) {
      lanes_.push_back(true);
    } else {
      *free = true;
    }
    running_[serial] = TestSpan{since_start(), Nanos{0}, lane, false};
    return {};
  }
  IoResult<void> test_rerun(std::uint64_t serial) override {
    if (const auto found = running_.find(serial); found != running_.end()) {
      found->second.rerun = true;
    }
    return {};
  }
  IoResult<void> worker_replaced() override { return writer_->worker_restart(since_start()); }
  IoResult<void> test_long_running(std::uint64_t, const TestDescriptor& desc) override {
    return writer_->test_long_running(desc);
  }
  IoResult<void> test_finished(FinishedTest finished) override {
    if (finished.outcome.kind == TestOutcome::Kind::ignored && !finished.outcome.message.empty()) {
      // A test that skipped itself is reported as an ignored test with that message.
      finished.desc.ignore_message = skip_messages_.emplace_back(finished.outcome.message);
    }
    if (log_.is_open()) {
      DORVANE_TRY(log_.write(run_log_line(finished.desc, finished.outcome, finished.exec_time)));
    }
    if (const auto found = running_.find(finished.serial); found != running_.end()) {
      TestSpan span = found->second;
      span.end = since_start();
      running_.erase(found);
      if (span.lane < lanes_.size()) {
        lanes_[span.lane] = false;
      }
      DORVANE_TRY(writer_->test_span(finished.desc, span));
    }
    DORVANE_TRY(writer_->test_result(finished.desc, finished.outcome, finished.exec_time,
                                     finished.output, tally_));
    count_outcome(tally_, finished.desc, finished.outcome, std::move(finished.output));
    return {};
  }
  // A test in this process cannot be stopped: it is reported with the stacks of the tests then
  // running, and the run ends (the caller ends the process once the report is complete).
  IoResult<void> test_timed_out(std::uint64_t serial, const TestDescriptor& desc,
                                const Expiry& expiry, CapturedOutput printed) override {
    std::vector<TestStack> stacks;
    for (platform::ThreadStack& taken :
         platform::watched_thread_stacks(limits_.stack_wait({expiry}, kStackWait))) {
      const std::uint64_t of = taken.key - 1;
      TestStack stack;
      stack.test_name = of < names_.size() ? std::string(names_[of]) : std::string("?");
      stack.thread_id = taken.thread_id;
      stack.stopped_test = of == serial;
      if (taken.taken) {
        stack.frames_text = stack_frames_text(taken.frames);
      }
      stacks.push_back(std::move(stack));
    }
    CapturedOutput output = std::move(printed);
    output.append(test_stacks_text(stacks));
    output.append(timed_out_notice(desc.name, expiry.after, expiry.at_run_end));
    std::optional<Nanos> exec_time;
    if (options_.time_thresholds) {
      exec_time = expiry.after;
    }
    return test_finished(
        FinishedTest{serial, desc, TestOutcome::failed(), exec_time, std::move(output)});
  }

 private:
  const RunOptions& options_;
  TestSettings test_settings_;
  std::unique_ptr<ReportWriter> writer_;
  RunTally tally_;
  ResultLog log_;
  TimeLimits limits_;
  std::vector<std::string_view> names_;    // of the tests started, by serial, when watched
  std::deque<std::string> skip_messages_;  // what the ignored entries of the tally point at
  Clock::time_point start_ = Clock::now();
  std::unordered_map<std::uint64_t, TestSpan> running_;  // by serial: started, no result yet
  std::vector<bool> lanes_;                              // the lanes held by running tests

  Nanos since_start() const { return std::chrono::duration_cast<Nanos>(Clock::now() - start_); }
};

// The executable's name without its folder and its ".exe", for the reports' suite.
std::string executable_name(const std::vector<std::string>& args) {
  std::string name = args.empty() ? std::string("tests") : args.front();
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  if (name.size() > 4 && name.ends_with(".exe")) {
    name.resize(name.size() - 4);
  }
  return name.empty() ? std::string("tests") : name;
}

std::optional<std::uint64_t> shuffle_seed(const RunOptions& options) {
  if (options.shuffle_seed) {
    return options.shuffle_seed;
  }
  if (!options.shuffle) {
    return std::nullopt;
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) {
    raise_failure("Failed to get system time: the system clock is before 1970-01-01 00:00:00 UTC");
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

// How a run ended: its exit status, and whether a signal stopped it.
struct RunEnd {
  int status = 0;
  bool interrupted = false;
};

IoResult<RunEnd> run_tests(std::span<const TestDescriptor> all, const RunOptions& options,
                           const BuildProtocol& protocol, const DriverSettings& settings,
                           TestExecutor* executor, std::unique_ptr<ReportFile> xml_file) {
  const std::size_t name_width = benchmark_name_width(all);
  const std::uint64_t thread_count =
      options.test_threads ? *options.test_threads : default_thread_count();
  std::unique_ptr<ReportWriter> writer = make_run_writer(options, thread_count > 1, name_width);
  const std::vector<std::string> args =
      settings.arguments ? *settings.arguments : platform::process_arguments();
  const std::string suite = executable_name(args);
  std::unique_ptr<HtmlReportWriter> html;
  HtmlReportWriter* html_writer = nullptr;
  if (xml_file) {
    writer = JunitFileWriter::make(std::move(writer), std::move(xml_file), suite);
  }
  if (options.html_report) {
    auto file = ReportFile::open(options.html_report->path);
    if (!file) {
      write_error_line("cannot create the file " + options.html_report->named_by + " names (" +
                       quoted(options.html_report->path) + "): " + error_debug_form(file.error()));
      return RunEnd{101, false};
    }
    HtmlRunInfo info{suite, args, thread_count, std::nullopt, std::nullopt, utc_timestamp_now()};
    if (options.time_thresholds && options.time_thresholds->fail_on_excess) {
      info.thresholds = options.time_thresholds;
    }
    html = std::make_unique<HtmlReportWriter>(std::move(writer), std::move(file).value(),
                                              std::move(info));
    html_writer = html.get();
    writer = std::move(html);
  }
  if (options.github_annotations) {
    writer = std::make_unique<AnnotationWriter>(std::move(writer),
                                                process_env("GITHUB_WORKSPACE").value_or(""));
  }
  const Clock::time_point start = Clock::now();
  TimeLimits limits{options.test_timeout, std::nullopt};
  if (protocol.overall_timeout) {
    limits.run_end = run_end_within(start, *protocol.overall_timeout);
    limits.after_run_end = std::chrono::duration_cast<Nanos>(
        start + std::chrono::duration_cast<Clock::duration>(*protocol.overall_timeout) -
        *limits.run_end);
  }
  Run run(options, std::move(writer), limits, limits.apply_to(all));
  DORVANE_TRY(run.open_log());
  RunTally& tally = run.tally();
  tally.show_output = options.show_output;

  run.begin(start);
  RunSelection selection = select_for_run(all, options, protocol.shard);
  const std::uint64_t selected = selection.tests.size() + selection.benchmarks.size();
  tally.filtered_out = all.size() - selected;
  const std::optional<std::uint64_t> seed = shuffle_seed(options);
  if (html_writer != nullptr) {
    html_writer->set_shuffle_seed(seed);
  }
  tally.total = selected;
  DORVANE_TRY(run.writer().run_start(selected, seed));
  std::vector<std::uint64_t> test_ids;
  if (executor != nullptr) {
    // The ids are the positions before the shuffle.
    if (seed) {
      test_ids = shuffle_order(selection.tests, *seed);
    } else {
      test_ids.resize(selection.tests.size());
      std::iota(test_ids.begin(), test_ids.end(), std::uint64_t{0});
    }
  }
  if (seed) {
    shuffle_tests(selection.tests, *seed);
  }

  // One test at a time, without long-running notices, is the serial run; run_phases measures the
  // benchmarks that way, after the tests.
  ScheduleSettings test_schedule{thread_count, options.fail_fast, std::nullopt, limits};
  if (thread_count > 1) {
    test_schedule.long_running_interval = settings.long_running_interval;
  }
  const RunPlan plan{std::move(selection.tests), std::move(test_ids),
                     std::move(selection.benchmarks), test_schedule, test_settings(options)};
  if (executor != nullptr) {
    DORVANE_TRY(executor->execute(plan, run));
  } else {
    DORVANE_TRY(run.run(plan));
  }

  tally.total_time = std::chrono::duration_cast<Nanos>(Clock::now() - start);
  auto succeeded = run.writer().run_end(tally);
  if (!succeeded) {
    return succeeded.error();
  }
  RunEnd end{*succeeded ? 0 : 101, false};
  if (executor != nullptr) {
    if (executor->failed_outside_tests()) {
      end.status = 101;
    }
    if (const auto signal = executor->interrupted_by()) {
      end = RunEnd{128 + *signal, true};
    }
  }
  return end;
}

// Lists or runs the tests; returns how the run ended (0 or 101, 128 plus a signal).
RunEnd list_or_run(std::span<const TestDescriptor> all, const RunOptions& options,
                   const BuildProtocol& protocol, const DriverSettings& settings,
                   const ExecutorChoice& choose_executor) {
  install_stream_dispatch();
  if (options.list_only) {
    auto listed = list_tests(all, options, protocol);
    if (!listed) {
      write_error_line("io error when listing tests: " + error_debug_form(listed.error()));
      return {101};
    }
    (void)stream_flush(StdStream::out);
    return {0};
  }

  // The document's file is made before anything runs: a path that cannot be written stops the run
  // here, and a test that changes the current directory does not move it.
  std::unique_ptr<ReportFile> xml_file;
  if (protocol.xml_output_file) {
    auto opened = ReportFile::open(*protocol.xml_output_file);
    if (!opened) {
      write_error_line(protocol_file_message(
          ProtocolFileError{"XML_OUTPUT_FILE", *protocol.xml_output_file, opened.error()}));
      return {101};
    }
    xml_file = std::move(opened).value();
  }
  if (!options.no_capture) {
    install_terminate_handler();
  }
  const std::unique_ptr<TestExecutor> executor =
      choose_executor ? choose_executor(options) : nullptr;
  auto succeeded = run_tests(all, options, protocol, settings, executor.get(), std::move(xml_file));
  if (!succeeded) {
    write_error_line("io error when listing tests: " + error_debug_form(succeeded.error()));
    return {101};
  }
  return *succeeded;
}

void run_static_tests_on_main_thread(std::span<const TestDescriptor> table,
                                     const DriverSettings& settings,
                                     const ExecutorChoice& choose_executor) {
  // The table is read where it is: selection refers to its entries and copies only what it
  // changes.
  const std::span<const TestDescriptor> all = table;
  for (const TestDescriptor& desc : table) {
    if (desc.function.kind != TestFunction::Kind::test &&
        desc.function.kind != TestFunction::Kind::bench) {
      raise_failure("non-static tests passed to run_static_tests");
    }
  }

  // Arguments that are not valid text are refused by the parser.
  const std::vector<std::string> args =
      settings.arguments ? *settings.arguments : platform::process_arguments();
  ParseResult parsed = parse_run_options(args);
  if (!parsed) {
    write_error_line(parsed.error().message);
    finish_process(101);
  }
  if (const auto& help = parsed->help) {
    if (!help->written) {
      write_error_line("io error when listing tests: " + error_debug_form(help->written.error()));
      finish_process(101);
    }
    return;
  }
  const BuildProtocol protocol = read_build_protocol();
  RunOptions options = std::move(parsed->options);
  apply_build_protocol(protocol, options);
  auto created = create_protocol_files(protocol);
  if (!created) {
    write_error_line(protocol_file_message(created.error()));
    finish_process(101);
  }
  ProtocolFiles& files = *created;

  RunEnd end;
  try {
    end = list_or_run(all, options, protocol, settings, choose_executor);
  } catch (const Failure&) {
    remove_premature_exit_file(files);
    throw;
  }
  // The normal end: what follows can no longer end the process early. A run that a signal
  // stopped keeps the file, so that the build system knows.
  if (!end.interrupted) {
    remove_premature_exit_file(files);
  }
  if (end.status != 0) {
    finish_process(end.status);
  }
  (void)stream_flush(StdStream::out);
}

}  // namespace

// Ends the process with the status once what the streams hold has been written. Test threads
// may still be running (after a fail-fast stop), so no static destructor runs under their feet.
void finish_process(int status) {
  finish_process_now(status);
}

void drive_static_tests(std::span<const TestDescriptor> tests, const DriverSettings& settings,
                        const ExecutorChoice& choose_executor) {
  platform::ignore_broken_pipe_signal();
  try {
    run_static_tests_on_main_thread(tests, settings, choose_executor);
  } catch (const Failure&) {
    // The failure notice is on standard error already.
    finish_process(101);
  }
}

}  // namespace runner

std::uint64_t dorvane::default_thread_count() {
  using namespace runner;
  if (auto value = process_env("DORVANE_TEST_THREADS")) {
    const auto count = parse_number(*value);
    if (!count || *count == 0) {
      raise_failure("DORVANE_TEST_THREADS is `" + *value + "`, should be a positive integer.");
    }
    return *count;
  }
  const std::size_t processors = platform::processor_count();
  return processors == 0 ? 1 : processors;
}
