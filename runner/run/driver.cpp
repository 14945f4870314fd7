#include "dorvane/run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runner/base/io_error.hpp"
#include "runner/cli/run_options.hpp"
#include "runner/execution/capture.hpp"
#include "runner/execution/failure.hpp"
#include "runner/execution/test_execution.hpp"
#include "runner/platform/platform.hpp"
#include "runner/report/result_log.hpp"
#include "runner/report/writer_factory.hpp"
#include "runner/run/selection.hpp"
#include "runner/system/environment.hpp"
#include "runner/system/std_streams.hpp"
#include "runner/text/number.hpp"
#include "runner/text/text.hpp"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

// Ends the process with the status once what the streams hold has been written. Test threads
// may still be running (after a fail-fast stop), so no static destructor runs under their feet.
[[noreturn]] void finish_process(int status) {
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
  IoResult<void> write(const std::string& line) {
    return file_ ? file_->write_all(line) : IoResult<void>();
  }

 private:
  std::unique_ptr<platform::File> file_;
};

IoResult<void> list_tests(const std::vector<TestDescriptor>& all, const RunOptions& options) {
  auto writer = make_listing_writer(options);
  ListingTally tally;
  ResultLog log;
  DORVANE_TRY(log.open(options.log_file));
  DORVANE_TRY(writer->listing_start());
  for (const TestDescriptor& desc : filter_tests(all, options)) {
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

// One run: the writer, the tally, the log and the channel the test threads deliver to.
class Run {
 public:
  Run(const RunOptions& options, DriverSettings settings, std::unique_ptr<ReportWriter> writer)
      : options_(options),
        test_settings_(test_settings(options)),
        settings_(settings),
        writer_(std::move(writer)) {}

  IoResult<void> open_log() { return log_.open(options_.log_file); }
  RunTally& tally() { return tally_; }
  ReportWriter& writer() { return *writer_; }

  // Tests one at a time: start, wait for the result and the thread's end, handle.
  IoResult<void> run_serially(const std::vector<TestDescriptor>& tests, bool fail_fast) {
    for (const TestDescriptor& desc : tests) {
      DORVANE_TRY(writer_->test_start(desc));
      auto handle = start_test(desc, test_settings_, channel_);
      FinishedTest finished = *channel_->receive();
      check_thread_end(handle);
      const bool failed = finished.outcome.is_failure();
      DORVANE_TRY(handle_finished(std::move(finished)));
      if (fail_fast && failed) {
        break;
      }
    }
    return {};
  }

  // Up to thread_count tests at a time; results are handled in the order they complete.
  IoResult<void> run_in_parallel(const std::vector<TestDescriptor>& tests,
                                 std::uint64_t thread_count) {
    struct Running {
      std::uint64_t serial;
      std::string_view name;
      std::optional<TestThreadHandle> handle;
    };
    struct Deadline {
      Clock::time_point at;
      std::uint64_t serial;
      const TestDescriptor* desc;
    };
    std::vector<Running> running;
    std::deque<Deadline> deadlines;
    std::uint64_t pending = 0;
    std::uint64_t next_serial = 0;
    auto next = tests.begin();

    const auto is_running = [&](std::uint64_t serial) {
      return std::any_of(running.begin(), running.end(),
                         [&](const Running& r) { return r.serial == serial; });
    };

    while (pending > 0 || next != tests.end()) {
      while (pending < thread_count && next != tests.end()) {
        const TestDescriptor& desc = *next++;
        const std::uint64_t serial = next_serial++;
        const Clock::time_point deadline = Clock::now() + settings_.long_running_interval;
        DORVANE_TRY(writer_->test_start(desc));
        // Registered before the start: a quick test may deliver before start_test returns.
        running.push_back({serial, desc.name, std::nullopt});
        deadlines.push_back({deadline, serial, &desc});
        ++pending;
        auto handle = start_test(desc, test_settings_, channel_);
        for (Running& r : running) {
          if (r.serial == serial) {
            r.handle = std::move(handle);
          }
        }
      }

      std::optional<FinishedTest> finished;
      while (!finished) {
        if (deadlines.empty()) {
          finished = channel_->receive();
          break;
        }
        finished = channel_->receive(deadlines.front().at);
        const Clock::time_point now = Clock::now();
        while (!deadlines.empty() && deadlines.front().at <= now) {
          const Deadline due = deadlines.front();
          deadlines.pop_front();
          if (is_running(due.serial)) {
            DORVANE_TRY(writer_->test_timeout_notice(*due.desc));
          }
        }
      }

      // The earliest started test of that name is the one that finished, for all the driver
      // can tell; names are unique in any sensible table.
      auto it = std::find_if(running.begin(), running.end(),
                             [&](const Running& r) { return r.name == finished->desc.name; });
      std::optional<TestThreadHandle> handle;
      if (it != running.end()) {
        handle = std::move(it->handle);
        running.erase(it);
      }
      check_thread_end(handle);
      const bool failed = finished->outcome.is_failure();
      DORVANE_TRY(handle_finished(std::move(*finished)));
      --pending;
      if (options_.fail_fast && failed) {
        // Tests still running are abandoned; their threads deliver into a channel nobody
        // reads, which they keep alive themselves.
        for (Running& r : running) {
          if (r.handle && r.handle->thread) {
            r.handle->thread->detach();
          }
        }
        break;
      }
    }
    return {};
  }

 private:
  IoResult<void> handle_finished(FinishedTest finished) {
    DORVANE_TRY(log_.write(run_log_line(finished.desc, finished.outcome, finished.exec_time)));
    DORVANE_TRY(writer_->test_result(finished.desc, finished.outcome, finished.exec_time,
                                     finished.output, tally_));
    TestWithOutput entry{finished.desc, std::move(finished.output)};
    switch (finished.outcome.kind) {
      case TestOutcome::Kind::ok:
        ++tally_.passed;
        tally_.successes.push_back(std::move(entry));
        break;
      case TestOutcome::Kind::failed:
        ++tally_.failed;
        tally_.failures.push_back(std::move(entry));
        break;
      case TestOutcome::Kind::failed_with_message:
        ++tally_.failed;
        entry.output.append("note: ");
        entry.output.append(finished.outcome.message);
        tally_.failures.push_back(std::move(entry));
        break;
      case TestOutcome::Kind::ignored:
        ++tally_.ignored;
        tally_.ignores.push_back(std::move(entry));
        break;
      case TestOutcome::Kind::bench:
        tally_.bench_figures[std::string(finished.desc.name)] = finished.outcome.bench;
        ++tally_.measured;
        break;
      case TestOutcome::Kind::time_limit_exceeded:
        ++tally_.failed;
        tally_.time_failures.push_back(std::move(entry));
        break;
    }
    return {};
  }

  const RunOptions& options_;
  TestSettings test_settings_;
  DriverSettings settings_;
  std::unique_ptr<ReportWriter> writer_;
  RunTally tally_;
  ResultLog log_;
  std::shared_ptr<ResultChannel> channel_ = std::make_shared<ResultChannel>();
};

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

IoResult<bool> run_tests(const std::vector<TestDescriptor>& all, const RunOptions& options,
                         DriverSettings settings) {
  const std::size_t name_width = benchmark_name_width(all);
  const std::uint64_t thread_count =
      options.test_threads ? *options.test_threads : default_thread_count();
  Run run(options, settings, make_run_writer(options, thread_count > 1, name_width));
  DORVANE_TRY(run.open_log());
  RunTally& tally = run.tally();
  tally.show_output = options.show_output;

  const Clock::time_point start = Clock::now();
  RunSelection selection = select_for_run(all, options);
  const std::uint64_t selected = selection.tests.size() + selection.benchmarks.size();
  tally.filtered_out = all.size() - selected;
  const std::optional<std::uint64_t> seed = shuffle_seed(options);
  tally.total = selected;
  DORVANE_TRY(run.writer().run_start(selected, seed));
  if (seed) {
    shuffle_tests(selection.tests, *seed);
  }

  if (thread_count == 1) {
    DORVANE_TRY(run.run_serially(selection.tests, options.fail_fast));
  } else {
    DORVANE_TRY(run.run_in_parallel(selection.tests, thread_count));
  }
  if (options.run_benchmarks) {
    DORVANE_TRY(run.run_serially(selection.benchmarks, false));
  }

  tally.total_time = std::chrono::duration_cast<Nanos>(Clock::now() - start);
  return run.writer().run_end(tally);
}

void run_static_tests_on_main_thread(std::span<const TestDescriptor> table,
                                     const DriverSettings& settings) {
  std::vector<TestDescriptor> all;
  all.reserve(table.size());
  for (const TestDescriptor& desc : table) {
    if (desc.function.kind != TestFunction::Kind::test &&
        desc.function.kind != TestFunction::Kind::bench) {
      raise_failure("non-static tests passed to run_static_tests");
    }
    all.push_back(desc);
  }

  // Arguments that are not valid text are refused by the parser.
  const std::vector<std::string> args =
      settings.arguments ? *settings.arguments : platform::process_arguments();
  ParseResult parsed = parse_run_options(args);
  if (std::holds_alternative<HelpShown>(parsed)) {
    return;
  }
  if (auto* error = std::get_if<OptionError>(&parsed)) {
    write_error_line(error->message);
    finish_process(101);
  }
  const RunOptions& options = std::get<RunOptions>(parsed);

  install_stream_dispatch();
  if (options.list_only) {
    auto listed = list_tests(all, options);
    if (!listed) {
      write_error_line("io error when listing tests: " + error_debug_form(listed.error()));
      finish_process(101);
    }
    (void)stream_flush(StdStream::out);
    return;
  }

  if (!options.no_capture) {
    install_terminate_handler();
  }
  auto succeeded = run_tests(all, options, settings);
  if (!succeeded) {
    write_error_line("io error when listing tests: " + error_debug_form(succeeded.error()));
    finish_process(101);
  }
  if (!*succeeded) {
    finish_process(101);
  }
  (void)stream_flush(StdStream::out);
}

}  // namespace

void run_static_tests(std::span<const TestDescriptor> tests, DriverSettings settings) {
  platform::ignore_broken_pipe_signal();
  try {
    run_static_tests_on_main_thread(tests, settings);
  } catch (const Failure&) {
    // The failure notice is on standard error already.
    finish_process(101);
  }
}

std::uint64_t default_thread_count() {
  if (auto value = process_env("DORVANE_TEST_THREADS")) {
    auto number = parse_number(*value);
    const auto* count = std::get_if<std::uint64_t>(&number);
    if (count == nullptr || *count == 0) {
      raise_failure("DORVANE_TEST_THREADS is `" + *value + "`, should be a positive integer.");
    }
    return *count;
  }
  const std::size_t processors = platform::processor_count();
  return processors == 0 ? 1 : processors;
}

}  // namespace runner
