/*
 * Drives start_test with small test bodies and checks the FinishedTest records that come back
 * through a ResultChannel. The fixture's run starts a test, takes its record and then checks the
 * thread's end; tests about ignored, benchmark or refused starts call start_test directly and pass
 * a ThreadStarter that notes whether it was asked. Stream dispatch, failure notices, the installed
 * capture and std::cout are shared across tests, so SetUp prepares the first two each time. The
 * last tests take the parts alone: joining, channel order and deadlines, and stack size parsing.
 */
#include "runner/execution/test_execution.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <variant>

#include "runner/execution/capture.hpp"
#include "runner/execution/failure.hpp"
#include "runner/system/std_streams.hpp"

namespace runner {

namespace {

using namespace std::chrono_literals;

// The position src/cases.cpp:7:4 set here reappears literally in the expected messages and notice
// patterns below, so both must change together.
TestDescriptor descriptor(std::string_view name, TestFn fn,
                          PanicExpectation expectation = PanicExpectation::no()) {
  TestDescriptor desc;
  desc.name = name;
  desc.source_file = "src/cases.cpp";
  desc.start_line = 7;
  desc.start_col = 4;
  desc.should_panic = expectation;
  desc.kind = TestKind::unit;
  desc.function = TestFunction::of(fn);
  return desc;
}

class TestExecution : public ::testing::Test {
 protected:
  // The lookup answers nothing for any name, so the notices start from the same state whatever
  // environment the test binary runs in.
  void SetUp() override {
    install_stream_dispatch();
    reset_failure_notices_for_testing([](std::string_view) { return std::nullopt; });
  }

  // Starts the test and returns its finished record after the thread end check.
  static FinishedTest run(const TestDescriptor& desc, const TestSettings& settings = {}) {
    const auto channel = std::make_shared<ResultChannel>();
    auto handle = start_test(desc, 41, settings, channel);
    // Receives the record before checking the thread end, which joins the thread. The serial 41 is
    // arbitrary; it only has to come back unchanged.
    auto finished = channel->receive();
    check_thread_end(handle);
    EXPECT_EQ(finished->serial, 41u);
    return std::move(*finished);
  }

  // A thread start that refuses with the error, and remembers that it was asked.
  static ThreadStarter refusing(std::errc error, bool* asked) {
    // Drops the body it is handed, so a test body that still runs was run by start_test itself.
    // The flag is held by pointer and must outlive the starter.
    return [error, asked](const std::string&, std::size_t,
                          std::function<void()>) -> IoResult<std::unique_ptr<platform::Thread>> {
      *asked = true;
      return std::make_error_code(error);
    };
  }
};

TestResult passes() {
  return TestResult::success();
}
// Has no return statement, so control has to leave through raise_failure.
TestResult raises_overflow() {
  raise_failure("arithmetic overflow");
}
TestResult raises_bad_index() {
  raise_failure("bad index");
}
// Carries the same text as raises_overflow but returns it, which separates the two routes:
// unexpected, this one gives failed_with_message and the raised one gives failed.
TestResult returns_overflow() {
  return TestResult::failure("arithmetic overflow");
}
TestResult throws_std_exception() {
  throw std::runtime_error("arithmetic overflow");
}
// A thrown value with no text to search, so an expectation with text can only report its type,
// `int`.
TestResult throws_int() {
  throw 42;
}

// Runs bodies under three expectations: no panic, any panic, and a panic whose text contains
// "overflow". The messages are compared whole, including line breaks and padding.
TEST_F(TestExecution, OutcomeFollowsExpectationAndWhatTheBodyDid) {
  const auto no = PanicExpectation::no();
  const auto yes = PanicExpectation::yes();
  const auto overflow = PanicExpectation::with_text("overflow");
  const std::string not_panicked = "test did not panic as expected at src/cases.cpp:7:4";
  const std::string not_contained =
      "panic did not contain expected string\n      panic message: \"bad index\"\n expected "
      "substring: \"overflow\"";
  const std::string not_text =
      "expected panic with string value,\n found non-string value: `int`\n     expected "
      "substring: \"overflow\"";
  using Kind = TestOutcome::Kind;
  struct Case {
    PanicExpectation expectation;
    TestFn body;
    Kind kind;
    std::string message;
  };
  // The text expectation is a substring match: "arithmetic overflow" contains "overflow" and
  // passes, while "bad index" does not and yields a message quoting both strings. A body that
  // succeeds under either panic expectation gets the did-not-panic message.
  const Case cases[] = {
      {no, passes, Kind::ok, ""},
      {no, raises_overflow, Kind::failed, ""},
      {no, throws_std_exception, Kind::failed, ""},
      {no, throws_int, Kind::failed, ""},
      // A returned failure writes no notice, so its message stays with the outcome.
      {no, returns_overflow, Kind::failed_with_message, "arithmetic overflow"},
      {yes, passes, Kind::failed_with_message, not_panicked},
      {yes, raises_bad_index, Kind::ok, ""},
      {yes, throws_int, Kind::ok, ""},
      {yes, returns_overflow, Kind::ok, ""},
      {overflow, passes, Kind::failed_with_message, not_panicked},
      {overflow, raises_overflow, Kind::ok, ""},
      {overflow, returns_overflow, Kind::ok, ""},
      {overflow, throws_std_exception, Kind::ok, ""},
      {overflow, raises_bad_index, Kind::failed_with_message, not_contained},
      {overflow, throws_int, Kind::failed_with_message, not_text},
  };
  // Counts from zero to identify the failing row: "case 13" is the "overflow" expectation with
  // raises_bad_index.
  int index = 0;
  for (const Case& c : cases) {
    const FinishedTest finished = run(descriptor("outcome", c.body, c.expectation));
    EXPECT_EQ(finished.outcome.kind, c.kind) << "case " << index;
    EXPECT_EQ(finished.outcome.message, c.message) << "case " << index;
    ++index;
  }
}

TEST_F(TestExecution, DidNotPanicNamesNoPositionWithoutSourceFile) {
  TestDescriptor desc = descriptor("no_file", passes, PanicExpectation::yes());
  desc.source_file = "";
  EXPECT_EQ(run(desc).outcome.message, "test did not panic as expected");
}

TestResult prints_x() {
  std::cout << "x\n";
  return TestResult::success();
}
// Prints before raising, so the captured text shows that output and notice share one buffer in the
// order they were written.
TestResult prints_then_raises() {
  std::cout << "before\n";
  raise_failure("M");
}
// Joins before returning, so the child's line is written before the test finishes.
TestResult prints_from_a_spawned_thread() {
  spawn_inheriting_capture([] { std::cout << "from child\n"; }).join();
  return TestResult::success();
}
TestResult prints_thread_name() {
  std::cout << current_thread_name();
  return TestResult::success();
}

TEST_F(TestExecution, CapturedOutputHoldsWhatTheTestPrintedAndItsNotice) {
  struct Case {
    TestFn body;
    std::string pattern;  // the captured output, as a regular expression
  };
  // Each pattern must match the entire output, so stray text fails the row. A raised failure is
  // reported at its own place in this source file; a std::runtime_error carries no position, so
  // its notice uses the descriptor's 7:4. A returned failure prints nothing.
  const Case cases[] = {
      {prints_x, "x\n"},
      {prints_from_a_spawned_thread, "from child\n"},
      {prints_thread_name, "suite::capture_case"},
      {prints_then_raises,
       "before\n\nthread 'suite::capture_case' \\([0-9]+\\) panicked at "
       "runner/tests/unit/test_execution_test\\.cpp:[0-9]+:[0-9]+:\nM\nnote: [^\n]*\n"},
      {throws_std_exception,
       "\nthread 'suite::capture_case' \\([0-9]+\\) panicked at src/cases.cpp:7:4:\nexception of "
       "type std::runtime_error: arithmetic overflow\nnote: [^\n]*\n"},
      {returns_overflow, ""},
  };
  for (const Case& c : cases) {
    // SetUp resets the notices once per test, but two rows here expect a note line, so each row
    // begins from a fresh notice state.
    reset_failure_notices_for_testing([](std::string_view) { return std::nullopt; });
    const std::string output = run(descriptor("suite::capture_case", c.body)).output.str();
    EXPECT_TRUE(std::regex_match(output, std::regex(c.pattern))) << output;
  }
}

// Tests that leave std::cout or std::cerr spoilt, and one that prints through both afterwards.
TestResult sets_badbit_on_cout() {
  std::cout.setstate(std::ios::badbit);
  return TestResult::success();
}
TestResult sets_failbit_on_cerr() {
  std::cerr.setstate(std::ios::failbit);
  return TestResult::success();
}
// Both flags stay on a stream until changed; left in place, the next test's 255 would print as
// 0xff.
TestResult switches_cout_to_hex() {
  std::cout << std::hex << std::showbase;
  return TestResult::success();
}
// Precision, fill and sign persist, while the width applies to the next item only. Carried over,
// 255 would print as *****+255 and 3.14159265 as +3.1.
TestResult changes_precision_fill_and_width() {
  std::cout << std::setprecision(2) << std::setfill('*') << std::showpos << std::setw(9);
  return TestResult::success();
}
// With this mask left set, a later failure on the stream would throw inside an unrelated test.
TestResult arms_exceptions_on_cout() {
  std::cout.exceptions(std::ios::badbit | std::ios::failbit);
  return TestResult::success();
}
// Reveals leftover formatting: default precision 6 turns 3.14159265 into 3.14159, and width 4 with
// a space fill puts three spaces before 7.
TestResult prints_numbers_to_both_streams() {
  std::cout << 255 << ' ' << 3.14159265 << '|' << std::setw(4) << 7 << '\n';
  std::cerr << "err " << 16 << '\n';
  return TestResult::success();
}

TEST_F(TestExecution, EachTestStartsWithCleanStreamState) {
  const struct {
    const char* name;
    TestFn spoil;
  } cases[] = {
      {"badbit on cout", sets_badbit_on_cout},
      {"failbit on cerr", sets_failbit_on_cerr},
      {"hex on cout", switches_cout_to_hex},
      {"precision, fill and width", changes_precision_fill_and_width},
      {"exception mask", arms_exceptions_on_cout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The spoiling test must itself succeed; the damage may show only in the test after it.
    EXPECT_EQ(run(descriptor("spoils", c.spoil)).outcome.kind, TestOutcome::Kind::ok);
    const FinishedTest after = run(descriptor("prints", prints_numbers_to_both_streams));
    EXPECT_EQ(after.outcome.kind, TestOutcome::Kind::ok);
    // One capture holds both streams, in the order the body wrote to them.
    EXPECT_EQ(after.output, "255 3.14159|   7\nerr 16\n");
  }
}

TEST_F(TestExecution, WithoutCaptureOutputGoesToStandardOutput) {
  TestSettings settings;
  settings.capture = false;
  ::testing::internal::CaptureStdout();
  const FinishedTest finished = run(descriptor("nocapture", prints_x), settings);
  (void)stream_flush(StdStream::out);
  // Bytes still buffered when the capture ends would not be counted, hence the flush first.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "x\n");
  EXPECT_EQ(finished.outcome.kind, TestOutcome::Kind::ok);
  EXPECT_EQ(finished.output, "");
}

// Sleeps at least 2ms, which is over the 1ns limit and far under the 1h one used below.
TestResult sleeps() {
  std::this_thread::sleep_for(2ms);
  return TestResult::success();
}
TestResult sleeps_then_fails() {
  std::this_thread::sleep_for(2ms);
  raise_failure("slow and wrong");
}

TEST_F(TestExecution, ExecutionTimeAndTimeLimit) {
  using Kind = TestOutcome::Kind;
  struct Case {
    bool thresholds;
    bool fail_on_excess;
    Nanos critical;
    TestFn body;
    Kind kind;
  };
  // Exceeding the limit changes the outcome only when fail_on_excess is set and the body
  // succeeded; a body that fails slowly keeps its own failed outcome.
  const Case cases[] = {
      {false, false, 1ns, sleeps, Kind::ok},
      {true, false, 1ns, sleeps, Kind::ok},  // only reported, never an outcome
      {true, true, 1ns, sleeps, Kind::time_limit_exceeded},
      {true, true, 1ns, sleeps_then_fails, Kind::failed},
      {true, true, 1h, sleeps, Kind::ok},
  };
  int index = 0;
  for (const Case& c : cases) {
    TestSettings settings;
    if (c.thresholds) {
      TimeThresholds thresholds;
      thresholds.unit_critical = c.critical;
      thresholds.fail_on_excess = c.fail_on_excess;
      settings.time_thresholds = thresholds;
    }
    const FinishedTest finished = run(descriptor("timed", c.body), settings);
    EXPECT_EQ(finished.outcome.kind, c.kind) << "case " << index;
    // Time is recorded just when thresholds are given, whether or not they are enforced.
    EXPECT_EQ(finished.exec_time.has_value(), c.thresholds) << "case " << index;
    if (finished.exec_time) {
      EXPECT_GE(*finished.exec_time, 2ms) << "case " << index;
    }
    ++index;
  }
}

// Atomic because a body that did run could be on another thread.
std::atomic<bool> ignored_body_ran{false};
TestResult must_not_run() {
  ignored_body_ran = true;
  return TestResult::success();
}

TEST_F(TestExecution, IgnoredTestIsNeverStarted) {
  struct Case {
    bool ignore;
    bool include_tests;
  };
  // Two separate reasons to ignore: the descriptor's own mark, and settings that leave tests out
  // of the run.
  for (const Case& c : {Case{true, true}, Case{false, false}}) {
    TestDescriptor desc = descriptor("ignored", must_not_run);
    desc.ignore = c.ignore;
    TestSettings settings;
    settings.run_tests = c.include_tests;
    // Thresholds are on, so the absent execution time checked below comes from the test not
    // running rather than from timing being off.
    settings.time_thresholds = TimeThresholds{};
    bool asked = false;
    const auto channel = std::make_shared<ResultChannel>();

    const auto handle =
        start_test(desc, 7, settings, channel, refusing(std::errc::not_enough_memory, &asked));
    EXPECT_FALSE(handle.has_value());
    EXPECT_FALSE(asked);
    // A deadline of now allows no waiting: the record must already be in the channel when
    // start_test returns.
    const auto finished = channel->receive(std::chrono::steady_clock::now());
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->serial, 7u);
    EXPECT_EQ(finished->outcome.kind, TestOutcome::Kind::ignored);
    EXPECT_FALSE(finished->exec_time.has_value());
    EXPECT_EQ(finished->output, "");
  }
  EXPECT_FALSE(ignored_body_ran);
}

TestResult bench_body(Bencher&) {
  return TestResult::success();
}

TEST_F(TestExecution, BenchmarkIsMeasuredOnTheCallingThread) {
  TestDescriptor desc = descriptor("bench", passes);
  // Replaces the plain function with one taking a Bencher, which is what makes this descriptor a
  // benchmark.
  desc.function = TestFunction::of(bench_body);
  TestSettings settings;
  settings.run_benchmarks = true;
  settings.run_tests = false;  // --bench alone turns tests, not benchmarks, into ignored
  bool asked = false;
  const auto channel = std::make_shared<ResultChannel>();

  EXPECT_FALSE(
      start_test(desc, 8, settings, channel, refusing(std::errc::not_enough_memory, &asked)));
  EXPECT_FALSE(asked);
  const auto finished = channel->receive(std::chrono::steady_clock::now());
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->serial, 8u);
  EXPECT_EQ(finished->outcome.kind, TestOutcome::Kind::bench);
  EXPECT_FALSE(finished->exec_time.has_value());
}

TEST_F(TestExecution, TestThreadIsNamedAfterTheTest) {
  std::string started_name;
  // Notes the name, then starts a real thread, so the test can compare the name requested with the
  // name the body sees.
  const ThreadStarter recording = [&started_name](const std::string& name, std::size_t stack,
                                                  std::function<void()> body) {
    started_name = name;
    return platform::start_thread(name, stack, std::move(body));
  };
  const auto channel = std::make_shared<ResultChannel>();
  auto handle = start_test(descriptor("suite::named", prints_thread_name), 9, TestSettings{},
                           channel, recording);
  ASSERT_TRUE(handle.has_value());
  auto finished = channel->receive();
  check_thread_end(handle);
  EXPECT_EQ(started_name, "suite::named");
  EXPECT_EQ(finished->output, "suite::named");
  EXPECT_EQ(finished->serial, 9u);
}

// This particular error makes start_test run the body itself instead of giving up. The starter was
// asked, no handle comes back, and the record is ready at once.
TEST_F(TestExecution, ThreadLimitRunsTheTestOnTheCallingThread) {
  bool asked = false;
  const auto channel = std::make_shared<ResultChannel>();
  const auto handle =
      start_test(descriptor("limited", prints_then_raises), 10, TestSettings{}, channel,
                 refusing(std::errc::resource_unavailable_try_again, &asked));
  EXPECT_TRUE(asked);
  EXPECT_FALSE(handle.has_value());
  const auto finished = channel->receive(std::chrono::steady_clock::now());
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->serial, 10u);
  EXPECT_EQ(finished->outcome.kind, TestOutcome::Kind::failed);
  // rfind with position 0 tests for a prefix. The notice names 'main' because the body ran on the
  // calling thread.
  EXPECT_EQ(finished->output.str().rfind("before\n\nthread 'main' (", 0), 0u) << finished->output;
  // The capture used for the test must be gone from the calling thread afterwards, or later output
  // here would be swallowed.
  EXPECT_EQ(current_capture(), nullptr);
}

TEST_F(TestExecution, OtherThreadStartErrorIsAFatalFailure) {
  bool asked = false;
  const auto channel = std::make_shared<ResultChannel>();
  const auto capture = std::make_shared<CaptureBuffer>();  // keeps the notice off stderr
  // The failure is raised on this thread, so the capture has to be installed here before
  // start_test is called.
  install_capture(capture);
  const std::string expected = "failed to spawn thread to run test: " +
                               std::make_error_code(std::errc::not_enough_memory).message();
  try {
    (void)start_test(descriptor("unstartable", passes), 0, TestSettings{}, channel,
                     refusing(std::errc::not_enough_memory, &asked));
    ADD_FAILURE() << "no failure raised";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), expected);
  }
  // Uninstalled before the remaining checks, so that later output from this thread does not land
  // in the buffer.
  install_capture(nullptr);
  EXPECT_NE(capture->contents().find(":\n" + expected + "\n"), std::string::npos);
  // No record is delivered for a test that could not be started; the raised failure is the only
  // report.
  EXPECT_FALSE(channel->receive(std::chrono::steady_clock::now()).has_value());
}

std::atomic<bool> release_late_test{false};
// Waits for the flag, so the thread is still running when the driver gives up its handle and
// channel.
TestResult finishes_when_released() {
  while (!release_late_test) {
    std::this_thread::sleep_for(1ms);
  }
  std::cout << "late\n";
  return TestResult::success();
}

TEST_F(TestExecution, TestThreadOutlivesTheDriversChannelAndHandle) {
  // Watches the channel without keeping it alive, so it expires once the last shared owner has let
  // go.
  std::weak_ptr<ResultChannel> watched;
  {
    auto channel = std::make_shared<ResultChannel>();
    watched = channel;
    auto handle =
        start_test(descriptor("outlives", finishes_when_released), 0, TestSettings{}, channel);
    ASSERT_TRUE(handle.has_value());
    handle->thread->detach();
  }
  // Set only after the scope above has dropped the driver's channel and handle, leaving the test
  // thread to deliver without them.
  release_late_test = true;
  // The thread delivers into the channel it shares, then lets go of it.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // The ten second bound turns a channel that is never released into a failed check instead of a
  // hang.
  while (!watched.expired() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(watched.expired());
}

// Records a join in a flag owned by the caller, which must outlive this object; no real thread is
// involved.
class FakeThread final : public platform::Thread {
 public:
  explicit FakeThread(bool* joined) : joined_(joined) {}
  void join() override { *joined_ = true; }
  void detach() override {}

 private:
  bool* joined_;
};

TEST(ThreadEndCheck, JoinsTheTestThread) {
  bool joined = false;
  std::optional<TestThreadHandle> handle = TestThreadHandle{std::make_unique<FakeThread>(&joined)};
  check_thread_end(handle);
  EXPECT_TRUE(joined);
}

TEST(ResultChannel, DeliversInOrderAndGivesNothingAfterTheDeadline) {
  ResultChannel channel;
  // Nothing has been sent yet, so the wait runs out after 5ms and gives an empty result.
  EXPECT_FALSE(channel.receive(std::chrono::steady_clock::now() + 5ms).has_value());
  channel.send(FinishedTest{0, descriptor("first", passes), TestOutcome::ok(), std::nullopt, {}});
  // Sends from a second thread to show that delivery crosses threads. Joining before the receives
  // fixes the order: "first" is already queued ahead of "second".
  std::thread([&channel] {
    channel.send(
        FinishedTest{1, descriptor("second", passes), TestOutcome::ok(), std::nullopt, {}});
  }).join();
  EXPECT_EQ(channel.receive()->desc.name, "first");
  EXPECT_EQ(channel.receive(std::chrono::steady_clock::now() + 1s)->desc.name, "second");
}

TEST(TestThreadStackSize, DecimalBytesWithOptionalPlusElseTwoMebibytes) {
  // Two mebibytes: 2 * 1024 * 1024 = 2097152.
  constexpr std::size_t kDefault = 2097152;
  struct Case {
    std::optional<std::string> value;
    std::size_t expected;
  };
  // Text that is not wholly decimal digits after at most one plus gives the default, as does a
  // number too large: 18446744073709551615 is the largest 64-bit value and is kept, one more
  // overflows. A valid number under 262144 is raised to that floor instead, so "0" gives 262144
  // and not the default.
  const Case cases[] = {
      {std::nullopt, kDefault},
      {"8388608", 8388608},
      {"+524288", 524288},
      {"18446744073709551615", 18446744073709551615u},
      {"", kDefault},
      {"+", kDefault},
      {"-", kDefault},
      {"-1", kDefault},
      {"++1", kDefault},
      {"4096 ", kDefault},
      {"0x1000", kDefault},
      {"18446744073709551616", kDefault},
      // Below what a test thread runs on: raised to the floor.
      {"4096", 262144},
      {"0", 262144},
      {"+65536", 262144},
      {"262143", 262144},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_thread_stack_size(c.value), c.expected) << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace runner
