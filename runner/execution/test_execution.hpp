#pragma once
// Running one test: start_test puts a test on a thread of its own (named after the test, with the
// DORVANE_MIN_STACK stack size), captures its output, measures it when time thresholds are set,
// classifies its outcome and delivers one FinishedTest, carrying the serial the driver gave the
// test, to the driver's channel.
//
// A test thread owns copies of everything it uses and shares the channel, so it may outlive the
// run that started it: after a fail-fast stop the driver ends the process with such threads
// still running, and whatever they deliver then is never read.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runner/execution/capture.hpp"
#include "runner/execution/outcome.hpp"
#include "runner/execution/time_thresholds.hpp"
#include "runner/platform/platform.hpp"

namespace runner {

// Finished tests on their way from the test threads to the driver. Shared by the driver and
// every test thread, so it stays valid for threads that outlive a stopped run.
class ResultChannel {
 public:
  ResultChannel();
  // Allocates only when more results wait than ever waited before.
  void send(FinishedTest finished);
  // The next finished test; waits until the deadline, or without one when none is given.
  // Nothing when the deadline passed first.
  std::optional<FinishedTest> receive(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  // A ring of waiting results: count_ of them from head_ on.
  std::vector<FinishedTest> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// A started test thread, for the thread end check.
struct TestThreadHandle {
  std::unique_ptr<platform::Thread> thread;
  // The test's capture buffer (none without capture): what it printed so far can be taken from
  // it while it runs, for a test stopped by its time limit.
  CaptureHandle capture = nullptr;
};

// What test execution takes from the run's options.
struct TestSettings {
  bool run_tests = true;        // off: tests other than benchmarks count as ignored
  bool run_benchmarks = false;  // measure benchmarks instead of running them once as tests
  bool capture = true;          // capture what the test prints
  std::optional<TimeThresholds> time_thresholds;  // set with --ensure-time
  // Names the test to a worker's parent (0: none): the crash record of a thread of the test and
  // each piece of its captured output shown to the capture observer carry it.
  std::uint64_t tag = 0;
  // The test's thread can have its stack taken (platform::watched_thread_stacks) under the tag,
  // or the serial + 1 without one: set when a time limit may stop the test.
  bool watch_stacks = false;
  // Under LeakSanitizer: check for leaks after each test; a test that leaked fails.
  bool leak_check = false;
};

// Starts one test. Ignored tests (and tests while run-tests is off) and benchmarks measured on
// the calling thread deliver their result before this returns, as does a test that had to run on
// the calling thread because a thread limit refused a new thread; those give no handle. Any other
// failure to start a thread raises the fatal "failed to spawn thread to run test: {}"; a dynamic
// test function, which the static entry never passes on, is fatal too. An exception other than
// Failure that escapes a test is a raised failure too; its notice, written when it is caught,
// gives the test's own position and "exception of type {type}: {text}".
std::optional<TestThreadHandle> start_test(const TestDescriptor& desc, std::uint64_t serial,
                                           const TestSettings& settings,
                                           const std::shared_ptr<ResultChannel>& channel);

// How test threads are started: platform::start_thread's signature and errors.
using ThreadStarter = std::function<IoResult<std::unique_ptr<platform::Thread>>(
    const std::string& name, std::size_t stack_size, std::function<void()> body)>;

// start_test with the thread start in the caller's hands, for the runner's own tests.
std::optional<TestThreadHandle> start_test(const TestDescriptor& desc, std::uint64_t serial,
                                           const TestSettings& settings,
                                           const std::shared_ptr<ResultChannel>& channel,
                                           const ThreadStarter& start_thread);

// The stack size of test threads for a DORVANE_MIN_STACK value: the number of bytes it gives
// (decimal, an optional single leading "+"), raised to 256 KiB, the least a test thread runs on;
// 2 MiB when it is unset or not such a number.
std::size_t test_thread_stack_size(const std::optional<std::string>& value);

// Waits for the test's thread to end, when it has one.
void check_thread_end(std::optional<TestThreadHandle>& handle);

}  // namespace runner
