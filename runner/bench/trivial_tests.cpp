// A test executable with BENCH_TESTS trivial tests (default 100,000), for the peak resident size
// and the start-up time that run_benchmarks.py measures from outside. Arguments go to the runner.

#include "bench_support.hpp"

int main() {
  const bench::TestTable table(bench::env_count("BENCH_TESTS", 100'000));
  dorvane::run_static_tests(table.tests());
  return 0;
}
