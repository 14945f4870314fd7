// What crash containment costs: the runs of 10,000 trivial tests, supervised (the tests in a
// worker process) and in one process (DORVANE_TEST_IN_PROCESS=1), each in a process of its own,
// taken in turns so that both see the same machine; the time from the start of a program to the
// body of its one test, and the whole run of logging_tests, both ways, whose differences are what
// starting the worker adds, beside the floor the system sets for it: a bare fork, _exit and wait
// of a process, measured in the same turns. Prints medians, ratios and
// differences; nothing here fails on time.
//
//   supervise_overhead LOGGING_TESTS [ROUNDS]
//
// POSIX only; the reports go to /dev/null.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "dorvane/run.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t test_count = 10'000;
constexpr const char* child_variable = "SUPERVISE_OVERHEAD_CHILD";

// Where the one test of a start-up child writes when its body began.
constexpr int start_descriptor = 3;

dorvane::TestResult report_start() {
  const auto now = Clock::now().time_since_epoch().count();
  (void)!write(start_descriptor, &now, sizeof(now));
  return dorvane::TestResult::success();
}

// The child: 10,000 trivial tests, or (variable "start") one test that reports when it began,
// with the command line it was given.
[[noreturn]] void run_child(std::string_view kind) {
  if (kind == "start") {
    static const bench::TestTable table(1, &report_start);
    dorvane::run_static_tests(table.tests());
  } else {
    static const bench::TestTable table(test_count);
    dorvane::run_static_tests(table.tests());
  }
  std::exit(0);
}

double seconds(Clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

struct Timing {
  double whole = 0;  // seconds from the start of the program to its end
  double start = 0;  // seconds from its start to the body of its first test, when it reports it
};

// The program's run, with standard output on /dev/null; the child variable set to the kind.
Timing timed_run(const std::vector<std::string>& command, bool in_process, const char* kind) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "DORVANE_TEST_IN_PROCESS=", 24) != 0) {
      variables.emplace_back(*entry);
    }
  }
  variables.push_back(std::string(child_variable) + "=" + kind);
  if (in_process) {
    variables.emplace_back("DORVANE_TEST_IN_PROCESS=1");
  }
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> arguments = command;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  int ends[2];
  if (pipe(ends) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The read end first: it may be the descriptor the write end goes to.
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  posix_spawn_file_actions_adddup2(&actions, ends[1], start_descriptor);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid) {
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(rc));
    std::exit(1);
  }
  Timing timing;
  timing.whole = seconds(Clock::now() - start);
  Clock::rep began = 0;
  if (read(ends[0], &began, sizeof(began)) == static_cast<ssize_t>(sizeof(began))) {
    timing.start = seconds(Clock::duration(began) - start.time_since_epoch());
  }
  close(ends[0]);
  return timing;
}

// The floor under a worker: a copy of this process that ends at once, and the wait for it.
double timed_fork() {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds(Clock::now() - start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Turns {
  std::vector<double> supervised;
  std::vector<double> in_process;
  std::vector<double> floor;

  // Differences and ratios of the runs of one turn: the machine's slow and fast phases cancel.
  std::vector<double> differences() const {
    std::vector<double> out;
    for (std::size_t i = 0; i < supervised.size(); ++i) {
      out.push_back(supervised[i] - in_process[i]);
    }
    return out;
  }
  std::vector<double> ratios() const {
    std::vector<double> out;
    for (std::size_t i = 0; i < supervised.size(); ++i) {
      out.push_back(supervised[i] / in_process[i]);
    }
    return out;
  }
};

// Both ways, in turns, with the order inside a turn alternating; the whole runs, or the starts.
Turns take_turns(const std::vector<std::string>& command, int rounds, const char* kind = "tests",
                 bool starts = false) {
  Turns turns;
  for (int i = 0; i < rounds; ++i) {
    const bool supervised_first = i % 2 == 0;
    const Timing first = timed_run(command, !supervised_first, kind);
    turns.floor.push_back(timed_fork());
    const Timing second = timed_run(command, supervised_first, kind);
    const double a = starts ? first.start : first.whole;
    const double b = starts ? second.start : second.whole;
    turns.supervised.push_back(supervised_first ? a : b);
    turns.in_process.push_back(supervised_first ? b : a);
  }
  return turns;
}

}  // namespace

int main(int argc, char** argv) {
  // The child, and its worker, which inherits the variable.
  if (const char* kind = std::getenv(child_variable)) {
    run_child(kind);
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LOGGING_TESTS [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string program =
      length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string(argv[0]);

  std::fprintf(stderr, "crash containment overhead, %d turns of both ways\n", rounds);
  for (const char* threads : {"--test-threads=1", "--test-threads=4"}) {
    const Turns turns = take_turns({program, "-q", threads}, rounds);
    const double per_test = 1e6 / static_cast<double>(test_count);
    std::fprintf(stderr,
                 "  %zu trivial tests, %s: supervised %7.2f us per test, in-process %7.2f us "
                 "per test, ratio %.3fx, median ratio of a turn %.3fx (target <= 1.1x)\n",
                 test_count, threads, median(turns.supervised) * per_test,
                 median(turns.in_process) * per_test,
                 median(turns.supervised) / median(turns.in_process), median(turns.ratios()));
  }
  const Turns first = take_turns({program, "-q"}, rounds * 10, "start", true);
  std::fprintf(stderr,
               "  one test, from the program's start to the test's body: supervised %.2f ms, "
               "in-process %.2f ms, median difference of a turn %+.2f ms (target <= 1 ms)\n",
               median(first.supervised) * 1e3, median(first.in_process) * 1e3,
               median(first.differences()) * 1e3);
  const Turns start = take_turns({argv[1], "-q"}, rounds * 10);
  std::fprintf(stderr,
               "  logging_tests, whole run: supervised %.2f ms, in-process %.2f ms, median "
               "difference of a turn %+.2f ms (target <= 1 ms); floor: fork, exit and wait of "
               "a process %.2f ms\n",
               median(start.supervised) * 1e3, median(start.in_process) * 1e3,
               median(start.differences()) * 1e3, median(start.floor) * 1e3);
  return 0;
}
