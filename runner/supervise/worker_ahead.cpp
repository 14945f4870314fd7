// Starting workers as copies of this process, and the one started ahead of the run.

#include <cstdio>
#include <optional>
#include <span>
#include <utility>

#include "runner/platform/worker_process.hpp"
#include "runner/supervise/supervisor.hpp"
#include "runner/supervise/worker.hpp"
#include "runner/system/std_streams.hpp"

namespace runner {

IoResult<platform::StartedWorker> fork_worker(std::span<const TestDescriptor> table) {
  (void)stream_flush(StdStream::out);
  // Bytes still buffered at the fork would be copied into the child and written twice.
  std::fflush(nullptr);
  return platform::fork_worker(
      [table](platform::WorkerPipes pipes) { runner::run_worker(table, std::move(pipes)); });
}

WorkerAhead WorkerAhead::start(std::span<const TestDescriptor> table) {
  WorkerAhead ahead;
  if (platform::can_fork_workers()) {
    // A failed fork is no error here: the object stays empty and take() returns nothing.
    if (auto started = fork_worker(table)) {
      ahead.worker_ = std::move(*started);
    }
  }
  return ahead;
}

std::optional<platform::StartedWorker> WorkerAhead::take() {
  std::optional<platform::StartedWorker> worker = std::move(worker_);
  // Moving from an optional leaves it engaged; without the reset, dismiss() would act on a
  // moved-from worker.
  worker_.reset();
  return worker;
}

WorkerAhead::WorkerAhead(WorkerAhead&& other) noexcept : worker_(other.take()) {}

WorkerAhead& WorkerAhead::operator=(WorkerAhead&& other) noexcept {
  if (this != &other) {
    dismiss();
    worker_ = other.take();
  }
  return *this;
}

WorkerAhead::~WorkerAhead() {
  dismiss();
}

void WorkerAhead::dismiss() {
  if (worker_) {
    // Dropping this side's pipe ends releases a worker still waiting for its job: its receive()
    // finds the end of the control pipe and it finishes with status 101.
    worker_->pipes = {};
    worker_->process->forget();
    worker_.reset();
  }
}

}  // namespace runner
