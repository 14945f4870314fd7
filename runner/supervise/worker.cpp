#include "runner/supervise/worker.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runner/execution/capture.hpp"
#include "runner/execution/failure.hpp"
#include "runner/execution/test_execution.hpp"
#include "runner/platform/platform.hpp"
#include "runner/platform/sanitizers.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/run/driver.hpp"
#include "runner/run/run_phases.hpp"
#include "runner/run/scheduler.hpp"
#include "runner/supervise/output_region.hpp"
#include "runner/supervise/sanitizer_reports.hpp"
#include "runner/supervise/worker_protocol.hpp"
#include "runner/supervise/worker_stacks.hpp"
#include "runner/system/std_streams.hpp"

namespace runner {
namespace {

// The worker's end of the pipes. Never destroyed: test threads may still send while the process
// ends.
class ParentLink {
 public:
  explicit ParentLink(platform::WorkerPipes pipes) : pipes_(std::move(pipes)) {}

  // Sends one message whole; from any thread. After a failed write nothing more is sent.
  IoResult<void> send(std::string_view message) {
    if (platform::in_forked_child()) {
      // A process a test forked is no worker: it never speaks for one.
      return std::make_error_code(std::errc::broken_pipe);
    }
    std::lock_guard lock(mutex_);
    if (broken_) {
      return broken_error_;
    }
    auto written = pipes_.events->write_all(message);
    if (!written) {
      broken_ = true;
      broken_error_ = written.error();
    }
    return written;
  }

  // The next message from the parent; nothing at the end of the pipe or on a broken message.
  std::optional<Message> receive() {
    for (;;) {
      if (auto message = reader_.next()) {
        return message;
      }
      if (reader_.broken()) {
        return std::nullopt;
      }
      char buffer[4096];
      auto got = pipes_.control->read(buffer, sizeof(buffer));
      if (!got || *got == 0) {
        return std::nullopt;
      }
      reader_.feed(std::string_view(buffer, *got));
    }
  }

  const platform::File& crashes() const { return *pipes_.crashes; }
  const platform::File& control() const { return *pipes_.control; }

  // Closing the crashes pipe tells a parent that pauses between reads to read now.
  void close_crashes() {
    platform::disarm_crash_reports();
    pipes_.crashes.reset();
  }

 private:
  platform::WorkerPipes pipes_;
  std::mutex mutex_;
  bool broken_ = false;
  std::error_code broken_error_;
  MessageReader reader_;
};

ParentLink* parent = nullptr;
// Where the tests' captured output goes: the region shared with the parent. Never destroyed.
WorkerOutput* output = nullptr;

constexpr Nanos kJobSpin = std::chrono::milliseconds(2);

// The events of the job's run, sent to the parent under the tests' ids. The result of a passing
// test is held back while another test is about to start, so that both go to the parent in one
// write; the start follows at once.
class WorkerEvents final : public PhaseEvents {
 public:
  WorkerEvents(const Job& job, bool capture) : job_(job), capture_(capture) {}

  // The id of the test at a position of the job: its tests, then its benchmarks.
  std::uint64_t id_at(std::uint64_t position) const {
    return position < job_.tests.size() ? job_.tests[position].id
                                        : job_.benchmarks[position - job_.tests.size()].id;
  }
  // The id of a test of the current schedule.
  std::uint64_t id_of(std::uint64_t serial) const { return id_at(first_ + serial); }

  // Sends what is held back.
  IoResult<void> flush() {
    if (held_.empty()) {
      return {};
    }
    auto sent = parent->send(held_);
    held_.clear();
    if (sent) {
      // After the job's last result the memory of the free blocks goes back once "done" is out
      // (run_worker).
      output->results_sent(finished_ < job_.tests.size() + job_.benchmarks.size());
    }
    return sent;
  }

  IoResult<void> schedule_starting(std::uint64_t first_position) override {
    first_ = first_position;
    return flush();
  }

  IoResult<void> test_starting(std::uint64_t serial, const TestDescriptor&) override {
    ++started_;
    held_ += encode_event(MessageKind::start, id_of(serial));
    DORVANE_TRY(flush());
    if (!capture_) {
      // What the test writes goes straight to the streams: it waits until the parent has
      // written the start of the test's line.
      const auto ack = parent->receive();
      if (!ack || ack->kind != MessageKind::ack) {
        return std::make_error_code(std::errc::broken_pipe);
      }
    }
    return {};
  }

  IoResult<void> test_long_running(std::uint64_t serial, const TestDescriptor&) override {
    DORVANE_TRY(flush());
    return parent->send(encode_event(MessageKind::long_running, id_of(serial)));
  }

  IoResult<void> test_finished(FinishedTest finished) override {
    if (!capture_) {
      // What the test wrote reaches the streams before the parent reports its result.
      (void)stream_flush(StdStream::out);
      std::fflush(stdout);
    }
    ++finished_;
    const bool failure = finished.outcome.is_failure();
    // The captured bytes are in the region (or came through the pipe as they were printed): the
    // result lends the parent the test's blocks when it reports the output, else they are free
    // once the result is out. Without capture a notice, and the note after the first, went to
    // standard error at once; with capture the parent finds the note in the outputs it reports.
    const std::uint64_t id = id_of(finished.serial);
    const bool wanted = finished.outcome.kind != TestOutcome::Kind::ok || job_.passing_output;
    const bool lent = output->finish(id + 1, wanted);
    finished.output = CapturedOutput();
    held_ += encode_result(id, finished, !capture_ && failure_notice_written(), lent);
    // A slot is free now: the scheduler starts the next test right away, unless none is left or
    // fail-fast stops the run.
    if (failure || started_ == job_.tests.size() + job_.benchmarks.size()) {
      return flush();
    }
    return {};
  }

 private:
  const Job& job_;
  const bool capture_;
  std::uint64_t first_ = 0;  // the position of the current schedule's first test
  std::size_t started_ = 0;
  std::size_t finished_ = 0;
  std::string held_;
};

// Runs the job's tests (and benchmarks) as the parent's run would, with the parent's plan: no
// command line, variable or selection of the worker's own.
IoResult<void> run_job(std::span<const TestDescriptor> table, const Job& job) {
  const TestSettings& settings = job.settings;
  install_stream_dispatch();
  if (settings.capture) {
    install_terminate_handler();
  } else {
    // What the tests write goes straight to the streams, as in one process.
    (void)stream_flush(StdStream::out);
    std::fflush(nullptr);
    platform::restore_standard_streams();
  }
  const JobSelection selection = select_job(table, job);
  // The parent stops a test whose limit passes; it asks for the stacks first.
  if (settings.watch_stacks) {
    serve_test_stacks([](std::string_view message) { (void)parent->send(message); });
  }
  if (job.notice_written) {
    set_failure_notice_written();
  }

  WorkerEvents events(job, settings.capture);
  const TestStarter start = [&events, &settings](const TestDescriptor& desc, std::uint64_t serial,
                                                 const std::shared_ptr<ResultChannel>& channel) {
    TestSettings tagged = settings;
    tagged.tag = events.id_of(serial) + 1;
    return start_test(desc, serial, tagged, channel);
  };
  const PhasedTests phased{selection.tests, selection.benchmarks,
                           static_cast<std::size_t>(job.one_at_a_time)};
  DORVANE_TRY(run_phases(phased, job.schedule, start, events));
  DORVANE_TRY(events.flush());
  if (!settings.leak_check) {
    // Under LeakSanitizer, what the tests leaked: its report reaches the parent as one from no
    // test (the worker ends without the sanitizer's own check at exit).
    (void)platform::check_for_leaks();
  }
  return {};
}

}  // namespace

void run_worker(std::span<const TestDescriptor> table, std::string_view pipes) {
  auto opened = platform::worker_pipes(pipes);
  if (!opened) {
    (void)stream_write(StdStream::err, "error: the worker's pipes cannot be opened\n");
    finish_process(101);
  }
  run_worker(table, std::move(*opened));
}

void run_worker(std::span<const TestDescriptor> table, platform::WorkerPipes pipes) {
  // As in a run in one process, a write to a closed pipe fails instead of ending the process. A
  // worker started anew, or copied before the run set this up, does not have it yet.
  platform::ignore_broken_pipe_signal();
  platform::end_with_parent(pipes);
  std::shared_ptr<platform::SharedMemory> region = std::move(pipes.region);
  parent = new ParentLink(std::move(pipes));
  platform::arm_crash_reports(parent->crashes());
  set_crash_contained();
  // What the tests print is where the parent can read it, even after a crash; without a region it
  // goes to the parent as it is printed.
  output = new WorkerOutput(std::move(region),
                            [](std::string_view message) { return parent->send(message).ok(); });
  set_capture_store(output);
  send_sanitizer_reports([](std::string_view message) { (void)parent->send(message); });

  // A worker copied ahead of the run is ready before its job is: it polls for it rather than
  // sleeping, since a sleeping process wakes late on a machine whose idle processors doze, and
  // the whole run waits for this one.
  (void)platform::spin_until_readable(parent->control(), kJobSpin);
  const std::optional<Message> job = parent->receive();
  if (!job || job->kind != MessageKind::job) {
    finish_process(101);  // the parent is gone
  }
  platform::take_parent_processors();
  try {
    if (!run_job(table, job->job)) {
      finish_process(101);  // the parent stopped reading
    }
  } catch (const Failure&) {
    // The notice is on standard error already; the parent ends the run as the in-process run
    // would.
    (void)parent->send(encode_event(MessageKind::fatal));
    finish_process(101);
  }
  // Everything the tests wrote around capture is out before the parent writes the summary.
  (void)stream_flush(StdStream::out);
  std::fflush(nullptr);
  (void)parent->send(encode_event(MessageKind::done));
  parent->close_crashes();
  // The memory of the free blocks goes back to the system here, while the parent ends its report,
  // rather than when the parent lets the region go.
  output->results_sent();
  // The blocks lent to the parent are freed as this process ends, once the parent has let the
  // region go: it closes the control pipe then, or as it ends.
  while (parent->receive()) {
  }
  finish_process(0);
}

}  // namespace runner
