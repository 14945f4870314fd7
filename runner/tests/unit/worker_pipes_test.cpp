// POSIX only: the waits of a supervising parent on the pipes of a real worker (a copy of this
// process that does one thing and ends).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "runner/platform/platform.hpp"
#include "runner/platform/sanitizers.hpp"
#include "runner/platform/worker_process.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

platform::StartedWorker start(const std::function<void(platform::WorkerPipes&)>& body) {
  auto started = platform::fork_worker([body](platform::WorkerPipes pipes) {
    body(pipes);
    platform::exit_now(0);
  });
  EXPECT_TRUE(started.ok());
  return std::move(started).value();
}

TEST(WorkerPipes, PauseRunsItsLengthOnlyWhileTheCrashPipeIsQuiet) {
  const struct {
    const char* what;
    std::function<void(platform::WorkerPipes&)> body;
  } ends[] = {
      {"the worker ends", [](platform::WorkerPipes&) { std::this_thread::sleep_for(50ms); }},
      {"it closes the crash pipe and lives on",
       [](platform::WorkerPipes& pipes) {
         std::this_thread::sleep_for(50ms);
         pipes.crashes.reset();
         std::this_thread::sleep_for(10s);
       }},
      {"it writes a record",
       [](platform::WorkerPipes& pipes) {
         std::this_thread::sleep_for(50ms);
         (void)pipes.crashes->write_all(std::string(platform::crash_record_size, '\0'));
         std::this_thread::sleep_for(10s);
       }},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.what);
    platform::StartedWorker worker = start(end.body);
    // Nothing yet: the whole pause passes.
    EXPECT_TRUE(platform::pause_while_quiet(*worker.pipes.crashes, 1ms));
    // Then the pause ends with the worker's news, long before its length.
    const auto before = Clock::now();
    EXPECT_FALSE(platform::pause_while_quiet(*worker.pipes.crashes, 20s));
    EXPECT_LT(Clock::now() - before, 5s);
    worker.process->kill();
    (void)worker.process->wait();
  }
}

TEST(WorkerPipes, SpinEndsWithTheFirstByteOrTheEndOfThePipeOrItsLimit) {
  {
    platform::StartedWorker worker =
        start([](platform::WorkerPipes& pipes) { (void)pipes.events->write_all("x"); });
    EXPECT_TRUE(platform::spin_until_readable(*worker.pipes.events, 20s));
    char byte = 0;
    EXPECT_EQ(worker.pipes.events->read(&byte, 1).value(), 1U);
    // The worker has ended: the end of the pipe is there to be read at once.
    EXPECT_TRUE(platform::spin_until_readable(*worker.pipes.events, 20s));
    EXPECT_EQ(worker.pipes.events->read(&byte, 1).value(), 0U);
    (void)worker.process->wait();
  }
  {
    platform::StartedWorker worker =
        start([](platform::WorkerPipes&) { std::this_thread::sleep_for(10s); });
    const auto before = Clock::now();
    EXPECT_FALSE(platform::spin_until_readable(*worker.pipes.events, 5ms));
    EXPECT_GE(Clock::now() - before, 5ms);
    worker.process->kill();
    (void)worker.process->wait();
  }
}

// A copy's set-up runs beside its parent, off the parent's processor; once its job is in, it has
// all of its parent's processors again, as its tests must.
TEST(WorkerPipes, ACopyHasItsParentsProcessorsOnceItsJobIsIn) {
  platform::StartedWorker worker = start([](platform::WorkerPipes& pipes) {
    char job = 0;
    const auto got = pipes.control->read(&job, 1);
    if (!got || *got != 1) {
      return;
    }
    platform::take_parent_processors();
    (void)pipes.events->write_all(std::to_string(platform::processor_count()));
  });
  ASSERT_TRUE(worker.pipes.control->write_all("j").ok());
  std::string count;
  char buffer[32];
  while (auto got = worker.pipes.events->read(buffer, sizeof buffer)) {
    if (*got == 0) {
      break;
    }
    count.append(buffer, *got);
  }
  EXPECT_EQ(count, std::to_string(platform::processor_count()));
  (void)worker.process->wait();
}

// A copy holds only the thread that made it: it is made only while no other thread runs, and again
// once the others have ended.
TEST(WorkerPipes, CopiesAreMadeOnlyWhileNoOtherThreadRuns) {
  const bool alone = platform::can_fork_workers();
  std::atomic<bool> end{false};
  std::thread other([&end] {
    while (!end.load()) {
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_FALSE(platform::can_fork_workers());
  end = true;
  other.join();
  if (!alone || platform::sanitizer_runtime_present()) {
    return;  // other threads ran before; a sanitizer's runtime may start one of its own beside
             // the first that the program starts
  }
  // The system lists a joined thread for a moment longer.
  for (int i = 0; i < 10'000 && !platform::can_fork_workers(); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(platform::can_fork_workers());
}

}  // namespace
}  // namespace runner
