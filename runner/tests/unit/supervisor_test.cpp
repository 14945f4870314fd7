// The supervisor against scripted workers: each worker is the bytes its events pipe gives, the
// crash record it leaves and the way it ends, so that every point of a worker's death is a case.

#include "runner/supervise/supervisor.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runner/execution/failure.hpp"
#include "runner/supervise/worker_protocol.hpp"

namespace runner {
namespace {

// A pipe end that gives its script's bytes, then its end; writes are kept.
class ScriptedFile final : public platform::File {
 public:
  explicit ScriptedFile(std::string bytes) : bytes_(std::move(bytes)) {}
  IoResult<void> write_all(std::string_view bytes) override {
    written_ += bytes;
    return {};
  }
  IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t count = std::min(size, bytes_.size() - position_);
    std::copy_n(bytes_.data() + position_, count, buffer);
    position_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  std::string written_;
};

class ScriptedProcess final : public platform::ChildProcess {
 public:
  explicit ScriptedProcess(platform::ProcessEnd end) : end_(end) {}
  IoResult<platform::ProcessEnd> wait() override { return end_; }
  void kill() override {}
  void forget() override {}

 private:
  platform::ProcessEnd end_;
};

struct WorkerScript {
  std::string events;
  std::string crash_record;  // its bytes, or empty
  platform::ProcessEnd end;
};

// A crash record's bytes as a worker writes them (magic "DCR1", a signal, the tag, code 11).
std::string signal_record(std::uint64_t tag) {
  std::string bytes(platform::crash_record_size, '\0');
  const auto put = [&bytes](std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  };
  put(0, 0x44435231, 4);
  put(4, 1, 4);
  put(8, tag, 8);
  put(24, 11, 4);
  return bytes;
}

std::string result(std::uint64_t id, TestOutcome outcome) {
  FinishedTest finished;
  finished.outcome = std::move(outcome);
  return encode_result(id, finished);
}

// The events the report would see, as text.
class RecordingEvents final : public ScheduleEvents {
 public:
  std::vector<std::string> seen;
  IoResult<void> test_starting(std::uint64_t id, const TestDescriptor&) override {
    seen.push_back("start " + std::to_string(id));
    return {};
  }
  IoResult<void> test_long_running(std::uint64_t id, const TestDescriptor&) override {
    seen.push_back("long " + std::to_string(id));
    return {};
  }
  IoResult<void> test_finished(FinishedTest finished) override {
    seen.push_back((finished.outcome.is_failure() ? "failed " : "ok ") +
                   std::to_string(finished.serial) + " [" + finished.output.str() + "]");
    return {};
  }
};

TestDescriptor named(std::string_view name) {
  TestDescriptor desc;
  desc.name = name;
  return desc;
}

// Runs tests t0, t1 (on two threads) against the workers, in order.
std::vector<std::string> supervise(std::deque<WorkerScript> workers,
                                   bool* failed_outside = nullptr) {
  SupervisorSettings settings;
  settings.start_worker = [&workers]() -> IoResult<platform::StartedWorker> {
    if (workers.empty()) {
      ADD_FAILURE() << "one worker too many";
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    WorkerScript script = std::move(workers.front());
    workers.pop_front();
    platform::StartedWorker worker;
    worker.process = std::make_unique<ScriptedProcess>(script.end);
    worker.pipes.control = std::make_unique<ScriptedFile>("");
    worker.pipes.events = std::make_unique<ScriptedFile>(std::move(script.events));
    worker.pipes.crashes = std::make_unique<ScriptedFile>(std::move(script.crash_record));
    return worker;
  };
  const auto supervisor = make_supervisor(std::move(settings));
  RunPlan plan;
  plan.tests = {named("t0"), named("t1")};
  plan.test_ids = {0, 1};
  plan.test_schedule = ScheduleSettings{2, false, std::nullopt};
  RecordingEvents events;
  EXPECT_TRUE(supervisor->execute(plan, events).ok());
  if (failed_outside != nullptr) {
    *failed_outside = supervisor->failed_outside_tests();
  }
  EXPECT_TRUE(workers.empty()) << workers.size() << " workers never started";
  return events.seen;
}

const platform::ProcessEnd segv{platform::ProcessEnd::Kind::signalled, 11};
const platform::ProcessEnd exited{platform::ProcessEnd::Kind::exited, 0};
const std::string start0 = encode_event(MessageKind::start, 0);
const std::string start1 = encode_event(MessageKind::start, 1);
const std::string done = encode_event(MessageKind::done);

TEST(Supervisor, ReportsWhatScriptedWorkersDo) {
  struct Case {
    std::string what;
    std::deque<WorkerScript> workers;
    std::vector<std::string> expected;
  };
  const std::string crashed1 = "\ntest 't1' crashed: signal 11 (SIGSEGV)\n";
  std::vector<Case> cases;
  cases.push_back({"results with the output that came before them, once",
                   {{start0 + start1 + encode_output(0, "zero ") + encode_output(1, "one") +
                         encode_output(0, "out") + result(1, TestOutcome::failed()) +
                         result(0, TestOutcome::ok()) + done,
                     "", exited}},
                   {"start 0", "start 1", "failed 1 [one]", "ok 0 [zero out]"}});
  cases.push_back({"the record names the crash; the other test runs again, started once",
                   {{start0 + start1 + encode_output(1, "before"), signal_record(2), segv},
                    {start0 + result(0, TestOutcome::ok()) + done, "", exited}},
                   {"start 0", "start 1", "failed 1 [before" + crashed1 + "]", "ok 0 []"}});
  cases.push_back({"no record, one test still running: it crashed",
                   {{start0 + start1 + result(0, TestOutcome::ok()), "", segv}},
                   {"start 0", "start 1", "ok 0 []", "failed 1 [" + crashed1 + "]"}});
  cases.push_back(
      {"death inside a message: what came whole counts",
       {{start0 + start1 + result(0, TestOutcome::ok()).substr(0, 7), signal_record(2), segv},
        {start0 + result(0, TestOutcome::ok()) + done, "", exited}},
       {"start 0", "start 1", "failed 1 [" + crashed1 + "]", "ok 0 []"}});
  cases.push_back({"death after the results, before done: nothing more",
                   {{start0 + start1 + result(0, TestOutcome::ok()) + result(1, TestOutcome::ok()),
                     "", exited}},
                   {"start 0", "start 1", "ok 0 []", "ok 1 []"}});
  cases.push_back({"no record, two running: one at a time finds the crash",
                   {{start0 + start1, "", segv},
                    {start0 + result(0, TestOutcome::ok()) + start1, signal_record(2), segv}},
                   {"start 0", "start 1", "ok 0 []", "failed 1 [" + crashed1 + "]"}});
  cases.push_back(
      {"what the tests printed in a worker that died is not carried into their runs again",
       {{start0 + start1 + encode_output(0, "lost ") + encode_output(1, "lost"), "", segv},
        {start0 + encode_output(0, "again") + result(0, TestOutcome::ok()) + start1 +
             result(1, TestOutcome::ok()) + done,
         "", exited}},
       {"start 0", "start 1", "ok 0 [again]", "ok 1 []"}});
  for (Case& c : cases) {
    EXPECT_EQ(supervise(std::move(c.workers)), c.expected) << c.what;
  }
}

TEST(Supervisor, ACrashThatNoTestKeepsFailsTheRun) {
  // Killed with both running, then both pass alone; or a thread of a reported test crashed.
  bool failed = false;
  EXPECT_EQ(supervise({{start0 + start1, "", {platform::ProcessEnd::Kind::signalled, 9}},
                       {start0 + result(0, TestOutcome::ok()) + start1 +
                            result(1, TestOutcome::ok()) + done,
                        "", exited}},
                      &failed),
            (std::vector<std::string>{"start 0", "start 1", "ok 0 []", "ok 1 []"}));
  EXPECT_TRUE(failed);
  failed = false;
  EXPECT_EQ(supervise({{start0 + start1 + result(0, TestOutcome::ok()), signal_record(1), segv},
                       {start1 + result(1, TestOutcome::ok()) + done, "", exited}},
                      &failed),
            (std::vector<std::string>{"start 0", "start 1", "ok 0 []", "ok 1 []"}));
  EXPECT_TRUE(failed);
}

TEST(Supervisor, AWorkerThatDiesBeforeAnyTestEndsTheRun) {
  EXPECT_THROW(supervise({{"", "", segv}}), Failure);
}

}  // namespace
}  // namespace runner
