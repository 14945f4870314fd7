#include "runner/execution/test_execution.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "runner/execution/benchmark.hpp"
#include "runner/execution/capture.hpp"
#include "runner/execution/failure.hpp"
#include "runner/execution/test_context.hpp"
#include "runner/platform/sanitizers.hpp"
#include "runner/platform/thread_stacks.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/system/environment.hpp"
#include "runner/text/number.hpp"
#include "runner/text/text.hpp"

namespace runner {

ResultChannel::ResultChannel() : ring_(8) {}

void ResultChannel::send(FinishedTest finished) {
  {
    std::lock_guard lock(mutex_);
    if (count_ == ring_.size()) {
      // Full: more results are waiting than ever before. The only allocation of a send.
      std::vector<FinishedTest> larger(ring_.size() * 2);
      for (std::size_t i = 0; i < count_; ++i) {
        larger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
      }
      ring_ = std::move(larger);
      head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()] = std::move(finished);
    ++count_;
  }
  ready_.notify_one();
}

std::optional<FinishedTest> ResultChannel::receive(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  const auto has_result = [this] { return count_ != 0; };
  if (deadline) {
    if (!ready_.wait_until(lock, *deadline, has_result)) {
      return std::nullopt;
    }
  } else {
    ready_.wait(lock, has_result);
  }
  FinishedTest finished = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --count_;
  return finished;
}

namespace {

constexpr std::size_t kDefaultStackSize = std::size_t{2} * 1024 * 1024;
// The least a test thread gets: the runner's own work on the thread needs about 30 KiB for a
// notice and its unwinding, and up to 256 KiB for a backtrace named from the debug information;
// below that the thread would overflow without a word.
constexpr std::size_t kMinimumStackSize = std::size_t{256} * 1024;

// Read at the first thread start; later changes of the variable do not count.
std::size_t min_stack_size() {
  static const std::size_t size = test_thread_stack_size(process_env("DORVANE_MIN_STACK"));
  return size;
}

// One test to run, with copies of all it needs, so that the thread running it never refers to
// the driver's data.
struct TestRun {
  std::uint64_t serial = 0;
  TestDescriptor desc;
  CaptureHandle buffer;       // made by the starting thread; none without capture
  TestContextHandle context;  // made by the starting thread, as the buffer is
  std::optional<TimeThresholds> thresholds;
  std::shared_ptr<ResultChannel> channel;
  std::uint64_t stack_key = 0;  // 0: the stack is not watched
  bool leak_check = false;
};

// How a call of a test or benchmark function ended. A returned failure counts as raised, with
// its message as the text.
struct CallEnd {
  bool raised = false;
  bool returned_failure = false;
  RaisedValue value;
};

// Calls fn and catches whatever it raises. A Failure's notice was written when it was raised;
// for anything else thrown, the notice is written here, at the test's own position.
template <typename Fn>
CallEnd call_catching(const TestDescriptor& desc, Fn&& fn) {
  try {
    const TestResult result = fn();
    if (result.ok()) {
      return {};
    }
    return {true, true, RaisedValue{false, false, result.message(), "std::string"}};
  } catch (...) {
    RaisedValue value = current_raised_value();
    if (!value.is_failure && !value.is_skip) {
      const std::string_view file = desc.source_file.empty() ? "<unknown>" : desc.source_file;
      write_failure_notice(describe_raised_value(value), file,
                           static_cast<std::uint32_t>(desc.start_line),
                           static_cast<std::uint32_t>(desc.start_col));
    }
    return {true, false, std::move(value)};
  }
}

TestResult call_test_function(const TestFunction& function) {
  if (function.kind == TestFunction::Kind::test) {
    return function.test();
  }
  // A benchmark that is not measured runs its body once, as a test.
  return run_benchmark_once(function.bench);
}

TestOutcome did_not_fail_as_expected(const TestDescriptor& desc) {
  std::string message = "test did not panic as expected";
  if (!desc.source_file.empty()) {
    message += " at " + std::string(desc.source_file) + ":" + std::to_string(desc.start_line) +
               ":" + std::to_string(desc.start_col);
  }
  return TestOutcome::failed_with(std::move(message));
}

TestOutcome classify(const TestDescriptor& desc, const CallEnd& end) {
  if (end.raised && end.value.is_skip) {
    return TestOutcome::skipped(*end.value.text);  // whatever the test expected
  }
  if (desc.expect_crash) {
    // It ended without a crash: its body returned or raised a failure. (The parent reports
    // one that crashed.)
    std::string message = "test did not crash as expected";
    if (!desc.source_file.empty()) {
      message += " at " + std::string(desc.source_file) + ":" + std::to_string(desc.start_line) +
                 ":" + std::to_string(desc.start_col);
    }
    return TestOutcome::failed_with(std::move(message));
  }
  const PanicExpectation& expected = desc.should_panic;
  switch (expected.kind) {
    case PanicExpectation::Kind::no:
      if (!end.raised) {
        return TestOutcome::ok();
      }
      // A raised failure's message is in the captured output through its notice; a returned
      // failure has no notice, so its message is kept in the outcome instead of being lost.
      return end.returned_failure ? TestOutcome::failed_with(*end.value.text)
                                  : TestOutcome::failed();
    case PanicExpectation::Kind::yes:
      return end.raised ? TestOutcome::ok() : did_not_fail_as_expected(desc);
    case PanicExpectation::Kind::yes_with_text:
      break;
  }
  if (!end.raised) {
    return did_not_fail_as_expected(desc);
  }
  if (!end.value.text) {
    return TestOutcome::failed_with(
        "expected panic with string value,\n found non-string value: `" + end.value.type_name +
        "`\n     expected substring: " + quoted(expected.text));
  }
  if (end.value.text->find(expected.text) != std::string::npos) {
    return TestOutcome::ok();
  }
  return TestOutcome::failed_with(
      "panic did not contain expected string\n      panic message: " + quoted(*end.value.text) +
      "\n expected substring: " + quoted(expected.text));
}

// Installs the test's capture buffer for the calling thread while it lives (when there is one),
// and puts back what the thread had before. Allocates nothing.
class ScopedCapture {
 public:
  explicit ScopedCapture(const CaptureHandle& buffer) : buffer_(buffer.get()) {
    if (buffer_ != nullptr) {
      previous_ = install_capture(buffer);
    }
  }
  ~ScopedCapture() { uninstall(); }
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  void uninstall() {
    if (buffer_ != nullptr && !uninstalled_) {
      install_capture(std::move(previous_));
      uninstalled_ = true;
    }
  }
  // What the test printed, taken out of the buffer: what threads it started print later is
  // never reported.
  CapturedOutput take() { return buffer_ != nullptr ? buffer_->take() : CapturedOutput(); }

 private:
  CaptureBuffer* buffer_;
  CaptureHandle previous_;
  bool uninstalled_ = false;
};

// The steps of a test thread; also run on the calling thread when no thread could be started.
void run_test_steps(const TestRun& run) {
  const platform::StackWatch watch(run.stack_key);
  if (run.desc.expect_crash && !crash_is_contained()) {
    // Its crash would end this process, the runner's own.
    run.channel->send(FinishedTest{
        run.serial, run.desc,
        TestOutcome::skipped("expects a crash, which only a run with worker processes contains"),
        std::nullopt, CapturedOutput()});
    return;
  }
  reset_std_stream_state();
  const TestContextHandle& context = run.context;
  TestContextHandle previous_context = install_test_context(context);
  ScopedCapture capture(run.buffer);
  std::optional<std::chrono::steady_clock::time_point> start;
  if (run.thresholds) {
    start = std::chrono::steady_clock::now();
  }
  CallEnd end = call_catching(run.desc, [&run] { return call_test_function(run.desc.function); });
  if (!end.raised) {
    // A failure on a thread the test started is the test's own.
    if (auto failure = context->close_and_take_thread_failure()) {
      end = CallEnd{true, false, std::move(*failure)};
    }
  } else {
    (void)context->close_and_take_thread_failure();
  }
  std::optional<Nanos> exec_time;
  if (start) {
    exec_time = std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - *start);
  }
  // The leak report goes where the test's notices go; in a worker its parent fails the test.
  const bool leaked = run.leak_check && platform::check_for_leaks();
  capture.uninstall();
  install_test_context(std::move(previous_context));

  TestOutcome outcome = classify(run.desc, end);
  if (leaked) {
    outcome = TestOutcome::failed_with("LeakSanitizer: detected memory leaks");
  }
  if (outcome.kind == TestOutcome::Kind::ok && run.thresholds && run.thresholds->fail_on_excess &&
      exec_time && run.thresholds->is_critical(run.desc, *exec_time)) {
    outcome = TestOutcome::time_limit_exceeded();
  }
  run.channel->send(
      FinishedTest{run.serial, run.desc, std::move(outcome), exec_time, capture.take()});
}

// Measures a benchmark on the calling thread and delivers its figures, or the failure it ended
// with.
void measure_on_calling_thread(const TestRun& run) {
  reset_std_stream_state();
  TestContextHandle previous_context = install_test_context(run.context);
  ScopedCapture capture(run.buffer);
  BenchSamples samples;
  const CallEnd end = call_catching(run.desc, [&] {
    BenchRun measured = measure_benchmark(run.desc.function.bench);
    samples = measured.samples;
    return measured.result;
  });
  capture.uninstall();
  install_test_context(std::move(previous_context));

  TestOutcome outcome = TestOutcome::benchmark(samples);
  if (end.raised) {
    outcome =
        end.returned_failure ? TestOutcome::failed_with(*end.value.text) : TestOutcome::failed();
  }
  run.channel->send(
      FinishedTest{run.serial, run.desc, std::move(outcome), std::nullopt, capture.take()});
}

}  // namespace

std::size_t test_thread_stack_size(const std::optional<std::string>& value) {
  if (!value) {
    return kDefaultStackSize;
  }
  const auto parsed = parse_number(*value);
  if (!parsed || *parsed != static_cast<std::size_t>(*parsed)) {
    return kDefaultStackSize;
  }
  return std::max(static_cast<std::size_t>(*parsed), kMinimumStackSize);
}

std::optional<TestThreadHandle> start_test(const TestDescriptor& desc, std::uint64_t serial,
                                           const TestSettings& settings,
                                           const std::shared_ptr<ResultChannel>& channel) {
  return start_test(desc, serial, settings, channel, &platform::start_thread);
}

std::optional<TestThreadHandle> start_test(const TestDescriptor& desc, std::uint64_t serial,
                                           const TestSettings& settings,
                                           const std::shared_ptr<ResultChannel>& channel,
                                           const ThreadStarter& start_thread) {
  const TestFunction::Kind kind = desc.function.kind;
  if (kind == TestFunction::Kind::dynamic) {
    raise_failure("cannot run test " + std::string(desc.name) +
                  ": its function is neither a test nor a benchmark function");
  }
  if (desc.ignore || (!settings.run_tests && kind != TestFunction::Kind::bench)) {
    channel->send(FinishedTest{serial, desc, TestOutcome::ignored(), std::nullopt, {}});
    return std::nullopt;
  }
  // A measured benchmark's notices name no position in its source.
  const bool measured = kind == TestFunction::Kind::bench && settings.run_benchmarks;
  const TestRun run{
      serial,
      desc,
      settings.capture ? std::make_shared<CaptureBuffer>(settings.tag) : nullptr,
      std::make_shared<TestContext>(settings.tag, desc.source_file,
                                    measured ? 0 : static_cast<std::uint32_t>(desc.start_line),
                                    measured ? 0 : static_cast<std::uint32_t>(desc.start_col)),
      settings.time_thresholds,
      channel,
      settings.watch_stacks ? (settings.tag != 0 ? settings.tag : serial + 1) : 0,
      settings.leak_check};
  if (measured) {
    measure_on_calling_thread(run);
    return std::nullopt;
  }

  auto started = start_thread(std::string(desc.name), min_stack_size(), [run] {
    const platform::ThreadCrashScope crash_scope;
    set_current_thread_name_view(run.desc.name);
    run_test_steps(run);
    clear_current_thread_name();
  });
  if (started) {
    return TestThreadHandle{std::move(*started), run.buffer};
  }
  if (platform::is_would_block(started.error())) {
    // A thread limit: the test runs here, and its notices name this thread.
    run_test_steps(run);
    return std::nullopt;
  }
  raise_failure("failed to spawn thread to run test: " + started.error().message());
}

void check_thread_end(std::optional<TestThreadHandle>& handle) {
  if (handle) {
    handle->thread->join();
  }
}

}  // namespace runner
