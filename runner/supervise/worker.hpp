#pragma once
// The worker side of a supervised run: this executable started again by the parent, with the
// worker variable naming its pipes. It reads its job, the parent's plan for it, rebuilds the
// job's tests from its own table, runs them on threads as an in-process run does and sends every
// event as it happens; crash reports are armed, so a crash tells the parent which test's thread
// it was.

#include <span>
#include <string_view>

#include "dorvane/test_descriptor.hpp"
#include "runner/base/public_api.hpp"
#include "runner/platform/worker_process.hpp"

namespace runner {

// The internal environment variable that marks a worker; its value names the pipes.
inline constexpr std::string_view kWorkerVariable = "DORVANE_INTERNAL_WORKER";

// Runs the job the parent sends and ends the process: status 0 after "done", 101 after a fatal
// failure on the worker's own thread ("fatal" sent) or when the parent is gone. The first form
// takes the worker variable's value, the second the pipes themselves (a forked worker).
[[noreturn]] void run_worker(std::span<const TestDescriptor> table, std::string_view pipes);
[[noreturn]] void run_worker(std::span<const TestDescriptor> table, platform::WorkerPipes pipes);

}  // namespace runner
