// run_static_tests: a run is supervised (its tests run in worker processes) unless
// --force-run-in-process or DORVANE_TEST_IN_PROCESS asks for the single process; a worker
// started by a supervised run runs its job instead.

#include <string>

#include "dorvane/run.hpp"
#include "runner/base/public_api.hpp"
#include "runner/platform/platform.hpp"
#include "runner/run/driver.hpp"
#include "runner/supervise/supervisor.hpp"
#include "runner/supervise/worker.hpp"
#include "runner/system/environment.hpp"

namespace runner {
namespace {

bool in_process_by_environment() {
  const auto value = process_env("DORVANE_TEST_IN_PROCESS");
  return value.has_value() && *value != "0";
}

bool in_process_requested(const RunOptions& options) {
  return options.force_in_process || in_process_by_environment();
}

// Whether the command line looks like a supervised run, before it is parsed: a worker is started
// ahead only then. A wrong guess costs time, nothing else: a worker started for nothing ends by
// itself, and a run without one starts it later.
bool looks_supervised(const std::vector<std::string>& arguments) {
  if (in_process_by_environment()) {
    return false;
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      break;
    }
    if (argument == "--list" || argument == "--help" || argument == "-h" ||
        argument == "--force-run-in-process") {
      return false;
    }
  }
  return true;
}

}  // namespace

}  // namespace runner

void dorvane::run_static_tests(std::span<const TestDescriptor> tests, DriverSettings settings) {
  using namespace runner;
  if (const auto pipes = platform::raw_env(kWorkerVariable)) {
    // The tests' environment is the parent's: a program they start is no worker.
    platform::remove_env(kWorkerVariable);
    run_worker(tests, *pipes);
  }
  const std::vector<std::string> process_arguments = platform::process_arguments();
  if (!settings.arguments) {
    // Read once: the driver parses these instead of reading them again.
    settings.arguments = process_arguments;
  }
  const std::vector<std::string>& arguments = *settings.arguments;
  WorkerAhead ahead;
  if (looks_supervised(arguments)) {
    ahead = WorkerAhead::start(tests);
  }
  const ExecutorChoice choose = [&](const RunOptions& options) -> std::unique_ptr<TestExecutor> {
    if (in_process_requested(options)) {
      return nullptr;
    }
    SupervisorSettings supervised;
    supervised.ahead = std::move(ahead);
    supervised.table = tests;
    supervised.process_arguments = process_arguments.empty() ? arguments : process_arguments;
    supervised.capture = !options.no_capture;
    supervised.show_output = options.show_output;
    supervised.timed = options.time_thresholds.has_value();
    return make_supervisor(std::move(supervised));
  };
  drive_static_tests(tests, settings, choose);
}
