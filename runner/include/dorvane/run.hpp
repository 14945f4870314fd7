#pragma once
// run_static_tests: the runner's entry. Parses the command line, then lists or runs the tests of
// a constant descriptor table and reports them. Returns normally after help, a listing or a
// successful run; ends the process with status 101 after an option error, an I/O error of a
// report or of the log file, a failed run, or a fatal failure on the runner's own thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dorvane/test_descriptor.hpp"

namespace dorvane {

struct DriverSettings {
  // How long a test runs before the long-running notice (with more than one test thread).
  std::chrono::nanoseconds long_running_interval = std::chrono::seconds(60);
  // The command line to use instead of the process's own (program path first), for programs
  // that drive the runner themselves.
  std::optional<std::vector<std::string>> arguments;
};

void run_static_tests(std::span<const TestDescriptor> tests, DriverSettings settings = {});

// run_registered_tests (dorvane/test.hpp) with settings of the program's own.
void run_registered_tests(DriverSettings settings);

// The number of test threads when --test-threads is absent: DORVANE_TEST_THREADS when set (an
// invalid value is a fatal failure), else the processor count, at least 1.
std::uint64_t default_thread_count();

}  // namespace dorvane
