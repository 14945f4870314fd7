#pragma once
// What stops a test in a worker besides a crash, on the parent's side: a time limit that passes
// (the worker is asked for its tests' stacks, then killed) and a sanitizer's report (the test
// fails with it, whether or not the sanitizer ends the worker).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/base/result.hpp"
#include "runner/base/time.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/run/hang_report.hpp"
#include "runner/run/time_limits.hpp"
#include "runner/supervise/worker_protocol.hpp"

namespace runner {

// The stacks a worker sent after a stack request, by test id.
struct WorkerStacks {
  std::vector<std::pair<std::uint64_t, TestStack>> stacks;
  bool complete = false;  // its "stacks end" has come

  void add(const Message& stack, std::string_view test_name);
};

// Asks the worker for its stacks and hands its events to handle until complete() holds, the
// events end or break, or the wait is over. Returns handle's first error.
IoResult<void> request_worker_stacks(platform::StartedWorker& worker, MessageReader& reader,
                                     std::string& buffer, Nanos wait,
                                     const std::function<IoResult<void>(Message)>& handle,
                                     const std::function<bool()>& complete);

// What the output of a test stopped at its limit ends with: the stacks (its own first) and the
// notice.
std::string stopped_test_end(std::uint64_t id, std::string_view name, const Expiry& expiry,
                             const WorkerStacks& stacks);

// A sanitizer's reports from one test's threads in the current worker.
struct SanitizerFinding {
  std::string error;    // the first report's kind; empty: none
  std::string reports;  // their whole text

  bool found() const { return !error.empty(); }
  void add(const Message& report);
  // The reports and the notice "\ntest 'NAME' failed: KIND\n", for the end of its output.
  std::string output_end(std::string_view test_name) const;
};

// The line and report, for standard error, of a report no test owns (leaks at a worker's end):
// "error: KIND in a worker process that ran: NAME, NAME".
std::string unowned_report(const Message& report, const std::vector<std::string_view>& ran);

}  // namespace runner
