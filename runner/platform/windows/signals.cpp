// The signals around a worker on Windows: the console events that interrupt a run, which end the
// running worker's job; a worker ends with its parent through that job.
#include "runner/platform/windows/host.hpp"

#include <atomic>
#include <csignal>
#include <optional>

#include "runner/platform/worker_process.hpp"

namespace runner::platform {
namespace {

std::atomic<int> interrupt_signal{0};

BOOL WINAPI on_console_event(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal = SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
      signal = SIGTERM;
      break;
    default:
      return FALSE;
  }
  if (const HANDLE job = current_job.load()) {
    ::TerminateJobObject(job, 1);
  }
  int expected = 0;
  if (!interrupt_signal.compare_exchange_strong(expected, signal)) {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + signal));
  }
  return TRUE;
}

}  // namespace

void end_with_parent(const WorkerPipes&) {
  // The parent's job ends this process with it; a test cannot fork it.
}

bool in_forked_child() {
  return false;
}

void arm_run_interrupts() {
  ::SetConsoleCtrlHandler(&on_console_event, TRUE);
}

std::optional<int> run_interrupt() {
  const int signal = interrupt_signal.load();
  if (signal == 0) {
    return std::nullopt;
  }
  return signal;
}

}  // namespace runner::platform
