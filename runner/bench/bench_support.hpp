#pragma once
// What the benchmark programs share: a table of trivial tests, a stopwatch, medians of
// interleaved rounds and the figure lines that run_benchmarks.py reads.
//
// Every figure goes to standard error as "figure NAME VALUE"; standard output is left to the
// reports of the runs under measurement.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dorvane/run.hpp"
#include "dorvane/test_descriptor.hpp"

namespace bench {

inline dorvane::TestResult trivial() {
  return dorvane::TestResult::success();
}

// Names in ascending byte order, as a test table has them; the names live as long as the table.
class TestTable {
 public:
  explicit TestTable(std::size_t count, dorvane::TestFn fn = &trivial) {
    names_.reserve(count);
    tests_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::string digits = std::to_string(i);
      names_.push_back("trivial_" + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') +
                       digits);
    }
    for (const std::string& name : names_) {
      dorvane::TestDescriptor desc;
      desc.name = name;
      desc.source_file = "runner/bench/bench_support.hpp";
      desc.kind = dorvane::TestKind::unit;
      desc.function = dorvane::TestFunction::of(fn);
      tests_.push_back(desc);
    }
  }
  const std::vector<dorvane::TestDescriptor>& tests() const { return tests_; }

 private:
  std::vector<std::string> names_;
  std::vector<dorvane::TestDescriptor> tests_;
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the table through run_static_tests with the arguments (program name first); the seconds it
// took. A failed run ends the process.
inline double time_run(const std::vector<dorvane::TestDescriptor>& tests,
                       std::vector<std::string> arguments) {
  dorvane::DriverSettings settings;
  settings.arguments = std::move(arguments);
  const auto start = std::chrono::steady_clock::now();
  dorvane::run_static_tests(tests, settings);
  return seconds_since(start);
}

// A positive whole number from the environment, or the fallback.
inline std::size_t env_count(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return fallback;
  }
  const long parsed = std::strtol(value, nullptr, 10);
  return parsed > 0 ? static_cast<std::size_t>(parsed) : fallback;
}

// Measurements taken in interleaved rounds: each round runs every measurement once, so that a
// slow phase of the machine affects all of them alike. The median of each is reported.
class Rounds {
 public:
  void add(std::string name, std::function<double()> measure) {
    measures_.push_back({std::move(name), std::move(measure)});
  }
  void run(std::size_t rounds) {
    for (std::size_t round = 0; round < rounds; ++round) {
      for (auto& [name, measure] : measures_) {
        samples_[name].push_back(measure());
      }
    }
  }
  double median(const std::string& name) const {
    std::vector<double> values = samples_.at(name);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
  void print_medians() const {
    for (const auto& entry : measures_) {
      std::fprintf(stderr, "figure %s %.4f\n", entry.first.c_str(), median(entry.first));
    }
  }

 private:
  std::vector<std::pair<std::string, std::function<double()>>> measures_;
  std::map<std::string, std::vector<double>> samples_;
};

}  // namespace bench
