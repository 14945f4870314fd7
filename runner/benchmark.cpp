// Placeholder until benchmarks are measured.
#include "runner/benchmark.hpp"

namespace runner {

BenchRun measure_benchmark(BenchFn) { return {}; }
TestResult run_benchmark_once(BenchFn) { return TestResult::success(); }

}  // namespace runner
