#pragma once
// The benchmark timer handed to benchmark functions, and the measuring procedure.
//
// A benchmark function receives a Bencher and hands the code to measure to Bencher::iter. When
// benchmarks are measured, iter runs the body in batches of a fixed iteration count with the
// clock read only around each batch, so the cost per iteration is the body's own:
//
//  1. Warm-up: batches starting at one iteration, the count doubling while a batch takes less
//     than 1 ms, until the warm-up has lasted 50 ms. The last batch gives the iteration count
//     per sample: enough iterations to fill 1 ms (at least one).
//  2. Samples: up to 50 batches of that count, each giving one sample, the batch time divided
//     by its iterations in nanoseconds. A sample is not started when it would likely end more
//     than 1 s after the measuring began, but one sample is always taken; a body that takes a
//     long time thus runs only a few times (about 2 s at most for a 1 s body).
//  3. Figures: the median of the samples (the mean of the middle two for an even count), the
//     deviation (largest minus smallest sample), the sum of the samples, and with a byte count
//     set, the throughput bytes * 1e9 / median / 1e6 in whole megabytes per second.
//
// A benchmark function that never calls iter gives all figures 0; one that calls it more than
// once reports the figures of the last call. A failure raised by the body or the function
// propagates out of iter and out of measure_benchmark or run_benchmark_once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "dorvane/test_descriptor.hpp"
#include "runner/base/public_api.hpp"
#include "runner/execution/outcome.hpp"

namespace runner {

// What running a benchmark function gave: the function's own result, and the timing figures
// when it was measured.
struct BenchRun {
  TestResult result = TestResult::success();
  BenchSamples samples;
};

class Bencher {
 public:
  Bencher(const Bencher&) = delete;
  Bencher& operator=(const Bencher&) = delete;

  // Runs body as the measured code: exactly once when the benchmark runs as a test, otherwise
  // by the measuring procedure above. A value body returns is kept from being optimised away.
  template <class F>
  void iter(F&& body) {
    if (mode_ == Mode::once) {
      static_cast<void>(body());
      return;
    }
    using Body = std::remove_reference_t<F>;
    Body* target = std::addressof(body);
    measure(
        [](void* context, std::uint64_t iterations) {
          Body& run = **static_cast<Body**>(context);
          const auto start = std::chrono::steady_clock::now();
          for (std::uint64_t i = 0; i < iterations; ++i) {
            if constexpr (std::is_void_v<decltype(run())>) {
              run();
            } else {
              decltype(auto) value = run();
              keep(std::addressof(value));
            }
          }
          return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - start);
        },
        &target);
  }

  // Sets the bytes one iteration processes, for the throughput figure; 0 means none.
  void set_bytes(std::uint64_t bytes_per_iteration) { bytes_ = bytes_per_iteration; }

 private:
  enum class Mode { once, measure };
  // Runs the measured body for the given number of iterations; returns the time they took.
  using Batch = Nanos (*)(void* context, std::uint64_t iterations);

  explicit Bencher(Mode mode) : mode_(mode) {}
  // The measuring procedure over batches of the body; replaces the samples of earlier calls.
  void measure(Batch batch, void* context);
  BenchSamples figures() const;
  // Takes the address of a value so the compiler must assume it is read.
  static void keep(const volatile void* value);

  Mode mode_;
  std::uint64_t bytes_ = 0;
  std::vector<double> samples_;  // nanoseconds per iteration

  friend BenchRun measure_benchmark(BenchFn fn);
  friend TestResult run_benchmark_once(BenchFn fn);
};

// Measures a benchmark function (warm-up, samples, median, spread, throughput). A failure the
// function raises propagates to the caller.
BenchRun measure_benchmark(BenchFn fn);

// Runs a benchmark function's body exactly once, as a test; a raised failure propagates.
TestResult run_benchmark_once(BenchFn fn);

}  // namespace runner
