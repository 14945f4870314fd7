/*
 * Checks benchmark functions run once for their result, and measured repeatedly for timing
 * figures. Bodies count their calls in the global body_calls, which the fixture zeroes before each
 * test. The fixture's measure also keeps the time the whole measuring took, so a test can bound
 * both the calls and the total duration. Sleeping bodies give a known lower limit per iteration,
 * and figures are compared in nanoseconds.
 */
#include "runner/execution/benchmark.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace runner {
namespace {

using testing_support::is_ok;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Benchmark functions are plain function pointers, so they count through globals.
int body_calls = 0;

struct BenchFixture : ::testing::Test {
  void SetUp() override { body_calls = 0; }

  // Measures fn and records how long the measuring took.
  BenchRun measure(BenchFn fn) {
    const auto start = Clock::now();
    BenchRun run = measure_benchmark(fn);
    // Covers the whole call, warm-up included, not one iteration; it keeps its old value if the
    // measuring throws.
    took = Clock::now() - start;
    return run;
  }

  Clock::duration took{};
};

// A sleep lasts at least as long as asked but may overrun, so callers can check the lower limit of
// the median tightly and the upper one only loosely.
TestResult sleeping_body(Bencher& b, std::chrono::milliseconds pause) {
  b.iter([&] {
    ++body_calls;
    std::this_thread::sleep_for(pause);
  });
  return TestResult::success();
}

TEST_F(BenchFixture, OnceModeRunsTheBodyOnceAndReturnsTheFunctionsResult) {
  const TestResult result = run_benchmark_once(+[](Bencher& b) {
    b.set_bytes(100);
    b.iter([] { ++body_calls; });
    return TestResult::failure("after the body");
  });
  EXPECT_EQ(body_calls, 1);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "after the body");
}

TEST_F(BenchFixture, TrivialBodyGivesConsistentFiguresQuickly) {
  const BenchRun run = measure(+[](Bencher& b) {
    std::string text = "abc";
    b.iter([&] {
      ++body_calls;
      return text.find('c');  // a returned value is kept, not optimised away
    });
    return TestResult::success();
  });
  EXPECT_TRUE(is_ok(run.result));
  EXPECT_GT(body_calls, 1000);
  EXPECT_GT(run.samples.median, 0);
  EXPECT_LT(run.samples.median, 1e6);
  EXPECT_GE(run.samples.deviation, 0);
  EXPECT_GE(run.samples.sum, run.samples.median);
  // At most 50 samples are taken, so a median of 10 and a deviation of 2 allow a sum of up to 600.
  EXPECT_LE(run.samples.sum, 50 * (run.samples.median + run.samples.deviation));
  EXPECT_EQ(run.samples.mb_per_second, 0u);  // no byte count set
  EXPECT_LT(took, 3s);
}

TEST_F(BenchFixture, SlowBodyIsTimedPerIterationWithinTheBudget) {
  const BenchRun run = measure(+[](Bencher& b) { return sleeping_body(b, 20ms); });
  EXPECT_GE(run.samples.median, 20e6);
  EXPECT_LT(run.samples.median, 200e6);
  EXPECT_GE(run.samples.sum, 20e6 * 10);  // at least ten samples fit the budget
  // Three sleeps of 20 ms pass the 50 ms warm-up, and 50 samples of one call each make 53.
  EXPECT_LE(body_calls, 53);              // warm-up of 50 ms, at most 50 samples
  EXPECT_LT(took, 3s);
}

TEST_F(BenchFixture, VerySlowBodyStopsAfterFewIterations) {
  const BenchRun run = measure(+[](Bencher& b) { return sleeping_body(b, 400ms); });
  EXPECT_LE(body_calls, 3);
  EXPECT_GE(run.samples.median, 400e6);
  EXPECT_LT(took, 2500ms);
}

TEST_F(BenchFixture, ThroughputIsMegabytesPerSecondOfTheMedian) {
  // One megabyte per iteration of at least 2 ms: at most 500 MB/s, and well above 1 MB/s.
  const BenchRun run = measure(+[](Bencher& b) {
    b.set_bytes(1'000'000);
    return sleeping_body(b, 2ms);
  });
  EXPECT_LE(run.samples.mb_per_second, 500u);
  EXPECT_GE(run.samples.mb_per_second, 10u);
  // The cast drops the fraction: a median of 2,100,000 ns gives 476.19, reported as 476.
  EXPECT_EQ(run.samples.mb_per_second,
            static_cast<std::uint64_t>(1'000'000 * 1e3 / run.samples.median));
}

TEST_F(BenchFixture, FunctionThatNeverIteratesHasZeroFigures) {
  const BenchRun run = measure(+[](Bencher& b) {
    // The byte count is set although nothing is timed, so the throughput must come out as 0 and
    // not from a division by a zero median.
    b.set_bytes(10);
    return TestResult::failure("no iter");
  });
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.message(), "no iter");
  EXPECT_EQ(run.samples.median, 0);
  EXPECT_EQ(run.samples.deviation, 0);
  EXPECT_EQ(run.samples.sum, 0);
  EXPECT_EQ(run.samples.mb_per_second, 0u);
}

TEST_F(BenchFixture, FailureRaisedByTheBodyPropagates) {
  const BenchFn raising = +[](Bencher& b) {
    b.iter([] {
      ++body_calls;
      throw std::runtime_error("boom");
    });
    return TestResult::success();
  };
  EXPECT_THROW(run_benchmark_once(raising), std::runtime_error);
  EXPECT_EQ(body_calls, 1);
  EXPECT_THROW(measure_benchmark(raising), std::runtime_error);
  // The counter is not reset between the two runs, so 2 means that measuring stopped at its first
  // throwing call.
  EXPECT_EQ(body_calls, 2);
}

}  // namespace
}  // namespace runner
