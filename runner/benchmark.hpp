#pragma once
// The benchmark timer handed to benchmark functions, and the measuring procedure.

#include <cstdint>

#include "runner/outcome.hpp"
#include "runner/test_descriptor.hpp"

namespace runner {

class Bencher;  // defined by the measuring procedure

// What running a benchmark function gave: the function's own result, and the timing figures
// when it was measured.
struct BenchRun {
  TestResult result = TestResult::success();
  BenchSamples samples;
};

// Measures a benchmark function (warm-up, samples, median, spread, throughput). A failure the
// function raises propagates to the caller.
BenchRun measure_benchmark(BenchFn fn);

// Runs a benchmark function's body exactly once, as a test; a raised failure propagates.
TestResult run_benchmark_once(BenchFn fn);

}  // namespace runner
