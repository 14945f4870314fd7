// What the runner costs per test: runs 10,000 trivial tests through run_static_tests, once on one
// test thread and once on the default number of threads, and prints the microseconds per test
// beside the cost of creating and joining a bare std::thread, measured in the same process.
//
// The runs report in the terse format on standard output; the figures go to standard error, so
// `runner_overhead > /dev/null` shows only the figures. Nothing here fails on time.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dorvane/run.hpp"
#include "dorvane/test_descriptor.hpp"

namespace {

constexpr std::size_t test_count = 10'000;

runner::TestResult trivial() {
  return runner::TestResult::success();
}

double microseconds_since(std::chrono::steady_clock::time_point start, std::size_t count) {
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(count);
}

double run_all(const std::vector<runner::TestDescriptor>& tests,
               std::vector<std::string> arguments) {
  runner::DriverSettings settings;
  settings.arguments = std::move(arguments);
  const auto start = std::chrono::steady_clock::now();
  runner::run_static_tests(tests, settings);  // ends the process if a test failed
  return microseconds_since(start, tests.size());
}

double bare_thread_create_join(std::size_t count) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    std::thread([] {}).join();
  }
  return microseconds_since(start, count);
}

}  // namespace

int main() {
  // Names in ascending byte order, as a test table has them; they outlive both runs.
  std::vector<std::string> names;
  names.reserve(test_count);
  for (std::size_t i = 0; i < test_count; ++i) {
    std::string digits = std::to_string(i);
    names.push_back("trivial_" + std::string(5 - digits.size(), '0') + digits);
  }
  std::vector<runner::TestDescriptor> tests;
  tests.reserve(test_count);
  for (const std::string& name : names) {
    runner::TestDescriptor desc;
    desc.name = name;
    desc.source_file = "runner/bench/runner_overhead.cpp";
    desc.kind = runner::TestKind::unit;
    desc.function = runner::TestFunction::of(trivial);
    tests.push_back(desc);
  }

  const double one_thread = run_all(tests, {"runner_overhead", "-q", "--test-threads=1"});
  const double all_threads = run_all(tests, {"runner_overhead", "-q"});
  const double bare_thread = bare_thread_create_join(test_count);

  std::fprintf(stderr,
               "runner overhead, %zu trivial tests (%u processors)\n"
               "  one test thread:      %8.2f us per test\n"
               "  default thread count: %8.2f us per test\n"
               "  bare std::thread create+join: %8.2f us\n",
               test_count, std::thread::hardware_concurrency(), one_thread, all_threads,
               bare_thread);
  return 0;
}
