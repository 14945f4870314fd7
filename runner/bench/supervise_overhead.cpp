// What crash containment costs: the runs of 10,000 trivial tests, supervised (the tests in a
// worker process) and in one process (DORVANE_TEST_IN_PROCESS=1), each in a process of its own,
// taken in turns so that both see the same machine; and the whole run of logging_tests both ways,
// whose difference is what starting the worker adds. Prints medians and their ratios; nothing
// here fails on time.
//
//   supervise_overhead LOGGING_TESTS [ROUNDS]
//
// POSIX shells only (the runs go through std::system); the reports go to /dev/null.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "dorvane/run.hpp"

namespace {

constexpr std::size_t test_count = 10'000;

// The child: 10,000 trivial tests with the command line it was given.
[[noreturn]] void run_trivial_tests() {
  static const bench::TestTable table(test_count);
  runner::run_static_tests(table.tests());
  std::exit(0);
}

// Quotes an argument for the shell.
std::string shell_quoted(const std::string& argument) {
  std::string quoted = "'";
  for (const char c : argument) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Seconds the program took, from its start to its end, with standard output on /dev/null. The
// shell that std::system starts costs both ways the same.
double timed_run(const std::vector<std::string>& command, bool in_process) {
  std::string line = "env SUPERVISE_OVERHEAD_CHILD=1";
  if (in_process) {
    line += " DORVANE_TEST_IN_PROCESS=1";
  }
  for (const std::string& argument : command) {
    line += " " + shell_quoted(argument);
  }
  line += " > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(line.c_str());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (status == -1) {
    std::fprintf(stderr, "cannot run %s\n", line.c_str());
    std::exit(1);
  }
  return elapsed.count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Pair {
  double supervised;
  double in_process;
};

// Medians of both ways over the rounds, taken in turns.
Pair compare(const std::vector<std::string>& command, int rounds) {
  std::vector<double> supervised;
  std::vector<double> in_process;
  for (int i = 0; i < rounds; ++i) {
    supervised.push_back(timed_run(command, false));
    in_process.push_back(timed_run(command, true));
  }
  return {median(supervised), median(in_process)};
}

}  // namespace

int main(int argc, char** argv) {
  // The child, and its worker, which inherits the variable.
  if (std::getenv("SUPERVISE_OVERHEAD_CHILD") != nullptr) {
    run_trivial_tests();
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LOGGING_TESTS [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const std::string self = argv[0];

  std::fprintf(stderr, "crash containment overhead, median of %d runs each, in turns\n", rounds);
  for (const char* threads : {"--test-threads=1", "--test-threads=4"}) {
    const Pair run = compare({self, "-q", threads}, rounds);
    const double per_test = 1e6 / static_cast<double>(test_count);
    std::fprintf(stderr,
                 "  %zu trivial tests, %s: supervised %8.2f us per test, in-process %8.2f us "
                 "per test, ratio %.3fx (target <= 1.1x)\n",
                 test_count, threads, run.supervised * per_test, run.in_process * per_test,
                 run.supervised / run.in_process);
  }
  const Pair start = compare({argv[1], "-q"}, rounds * 3);
  std::fprintf(stderr,
               "  logging_tests, whole run: supervised %.2f ms, in-process %.2f ms, %+.2f ms "
               "(target <= 1 ms)\n",
               start.supervised * 1e3, start.in_process * 1e3,
               (start.supervised - start.in_process) * 1e3);
  return 0;
}
