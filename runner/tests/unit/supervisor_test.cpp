// The supervisor against scripted workers: each worker is the bytes its events pipe gives, the
// crash record it leaves and the way it ends, so that every point of a worker's death is a case.

#include "runner/supervise/supervisor.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runner/execution/failure.hpp"
#include "runner/supervise/output_region.hpp"
#include "runner/supervise/worker_protocol.hpp"

namespace runner {
namespace {

// A pipe end that gives its script's bytes, then its end; writes are kept.
class ScriptedFile final : public platform::File {
 public:
  // A given string receives the writes and must outlive the file; otherwise they go to own_. Since
  // written_ may point into the object itself, a copied or moved file would write to the wrong
  // place, so these are built in place with make_unique.
  explicit ScriptedFile(std::string bytes, std::string* written = nullptr)
      : bytes_(std::move(bytes)), written_(written != nullptr ? written : &own_) {}
  IoResult<void> write_all(std::string_view bytes) override {
    *written_ += bytes;
    return {};
  }
  IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    // position_ never passes the size, so the subtraction cannot wrap. Once the script is used up
    // the count is 0, which stands for the end of the pipe, and every later read gives 0 again.
    const std::size_t count = std::min(size, bytes_.size() - position_);
    std::copy_n(bytes_.data() + position_, count, buffer);
    position_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  std::string own_;
  std::string* written_;
};

// wait() returns the scripted end at once. kill() and forget() leave no trace, so a case cannot
// tell whether they were called.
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
  // The whole stream up to the worker's end; it may stop in the middle of a message.
  std::string events;
  std::string crash_record;  // its bytes, or empty
  platform::ProcessEnd end;
  std::shared_ptr<platform::SharedMemory> region = nullptr;  // its output region, if any
};

// A crash record's bytes as a worker writes them (magic "DCR1", a signal, the tag, code 11).
std::string signal_record(std::uint64_t tag) {
  // Zero-filled, so fields that are not put below read as 0.
  std::string bytes(platform::crash_record_size, '\0');
  // Writes the low bytes of value first: put(24, 11, 4) leaves 0B 00 00 00 at offset 24.
  const auto put = [&bytes](std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  };
  put(0, 0x44435231, 4);
  put(4, 1, 4);
  // The tag is the test's id plus one, so signal_record(2) blames t1, whose id is 1.
  put(8, tag, 8);
  put(24, 11, 4);
  return bytes;
}

// A result message without output; the cases send output as messages of its own.
std::string result(std::uint64_t id, TestOutcome outcome) {
  FinishedTest finished;
  finished.outcome = std::move(outcome);
  return encode_result(id, finished);
}

// The events the report would see, as text.
class RecordingEvents final : public ScheduleEvents {
 public:
  // In order of arrival, so comparing it also checks the order of the reports.
  std::vector<std::string> seen;
  IoResult<void> test_starting(std::uint64_t id, const TestDescriptor&) override {
    seen.push_back("start " + std::to_string(id));
    return {};
  }
  IoResult<void> test_long_running(std::uint64_t id, const TestDescriptor&) override {
    seen.push_back("long " + std::to_string(id));
    return {};
  }
  // The output stands in brackets so that a test without any shows as "[]", as in "ok 0 []".
  IoResult<void> test_finished(FinishedTest finished) override {
    seen.push_back((finished.outcome.is_failure() ? "failed " : "ok ") +
                   std::to_string(finished.serial) + " [" + finished.output.str() + "]");
    return {};
  }
};

// No body is set: the workers are scripts and never call one.
TestDescriptor named(std::string_view name) {
  TestDescriptor desc;
  desc.name = name;
  return desc;
}

// The table of the supervisor's runs: t1 is ignored, and b a benchmark.
const std::vector<TestDescriptor>& table() {
  static const std::vector<TestDescriptor> entries = [] {
    // The benchmark lies between the tests so that table index and id differ: t1 has index 2 and
    // id 1, b has index 1 and id 2. Mixing up the two numbers then fails a check.
    std::vector<TestDescriptor> all = {named("t0"), named("b"), named("t1")};
    all[2].ignore = true;
    all[1].function.kind = TestFunction::Kind::bench;
    return all;
  }();
  return entries;
}

// A plan of tests t0, t1 (on two threads, t1 run though ignored), with the benchmark b when
// asked for.
RunPlan plan_of(bool with_benchmark) {
  RunPlan plan;
  // The selection refers to the entries of table(), which is static and so outlives every plan.
  plan.tests = SelectedTests(table());
  plan.tests.select(0, SelectionChange{});
  plan.tests.select(2, SelectionChange{true, false, false});
  // Parallel to the selected tests: the second one is table entry 2 but has id 1.
  plan.test_ids = {0, 1};
  plan.benchmarks = SelectedTests(table());
  if (with_benchmark) {
    plan.benchmarks.select(1, SelectionChange{false, false, true});
  }
  plan.test_schedule = ScheduleSettings{2, false, std::nullopt};
  return plan;
}

// Runs the plan against the workers, in order; the jobs they were given are kept in jobs.
std::vector<std::string> supervise(std::deque<WorkerScript> workers, bool* failed_outside = nullptr,
                                   const RunPlan& plan = plan_of(false),
                                   std::vector<Job>* jobs = nullptr) {
  // Sized once, before any worker is taken from the queue, and never resized: each control pipe
  // keeps a pointer to its element.
  std::deque<std::string> control(workers.size());  // what each worker was sent
  std::size_t started = 0;
  SupervisorSettings settings;
  // Called for each worker the supervisor wants. The captures by reference hold because the
  // supervisor is destroyed before the locals they name.
  settings.start_worker = [&workers, &control, &started]() -> IoResult<platform::StartedWorker> {
    // Recorded as a failure and answered with an error, because taking the front of an empty queue
    // would be undefined.
    if (workers.empty()) {
      ADD_FAILURE() << "one worker too many";
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    WorkerScript script = std::move(workers.front());
    workers.pop_front();
    platform::StartedWorker worker;
    worker.process = std::make_unique<ScriptedProcess>(script.end);
    // started counts the workers, so control[i] holds what the worker with script i was sent.
    worker.pipes.control = std::make_unique<ScriptedFile>("", &control[started++]);
    worker.pipes.events = std::make_unique<ScriptedFile>(std::move(script.events));
    worker.pipes.crashes = std::make_unique<ScriptedFile>(std::move(script.crash_record));
    worker.pipes.region = std::move(script.region);
    return worker;
  };
  const auto supervisor = make_supervisor(std::move(settings));
  RecordingEvents events;
  // The report events always succeed, so an error here comes from the supervisor's own work. A
  // Failure it throws leaves this function at once and skips the checks below.
  EXPECT_TRUE(supervisor->execute(plan, events).ok());
  if (failed_outside != nullptr) {
    *failed_outside = supervisor->failed_outside_tests();
  }
  // Scripts left over mean that the supervisor gave up, or considered the plan done, too early.
  EXPECT_TRUE(workers.empty()) << workers.size() << " workers never started";
  for (const std::string& written : control) {
    MessageReader reader;
    reader.feed(written);
    // Only the first message sent to each worker is looked at; it is kept when it is a job.
    auto job = reader.next();
    if (jobs != nullptr && job && job->kind == MessageKind::job) {
      jobs->push_back(std::move(job->job));
    }
  }
  return events.seen;
}

// Signal 11 is the one that the expected crash texts name as SIGSEGV.
const platform::ProcessEnd segv{platform::ProcessEnd::Kind::signalled, 11};
// Also used for a worker that leaves before saying done, so exit code 0 alone does not mean a
// finished plan.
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
  // Comes after whatever the test had printed: output "before" gives "before", a line feed and
  // then the crash line.
  const std::string crashed1 = "\ntest 't1' crashed: signal 11 (SIGSEGV)\n";
  std::vector<Case> cases;
  // The output of the two tests is interleaved and t1 finishes first. Each must get its own pieces
  // joined in order, "zero " and "out" for t0, and the reports follow the results, not the ids.
  cases.push_back({"results with the output that came before them, once",
                   {{start0 + start1 + encode_output(0, "zero ") + encode_output(1, "one") +
                         encode_output(0, "out") + result(1, TestOutcome::failed()) +
                         result(0, TestOutcome::ok()) + done,
                     "", exited}},
                   {"start 0", "start 1", "failed 1 [one]", "ok 0 [zero out]"}});
  // Tag 2 settles that t1 crashed. t0 was running too and has no result, so a second worker runs
  // it, and the repeated start message must not be reported again.
  cases.push_back({"the record names the crash; the other test runs again, started once",
                   {{start0 + start1 + encode_output(1, "before"), signal_record(2), segv},
                    {start0 + result(0, TestOutcome::ok()) + done, "", exited}},
                   {"start 0", "start 1", "failed 1 [before" + crashed1 + "]", "ok 0 []"}});
  // t0 already has its result, which leaves t1 as the only candidate. Nothing remains to run, so
  // one worker is enough.
  cases.push_back({"no record, one test still running: it crashed",
                   {{start0 + start1 + result(0, TestOutcome::ok()), "", segv}},
                   {"start 0", "start 1", "ok 0 []", "failed 1 [" + crashed1 + "]"}});
  // The first 7 bytes are only part of t0's result, so they must not count as one: t0 runs again
  // in a second worker.
  cases.push_back(
      {"death inside a message: what came whole counts",
       {{start0 + start1 + result(0, TestOutcome::ok()).substr(0, 7), signal_record(2), segv},
        {start0 + result(0, TestOutcome::ok()) + done, "", exited}},
       {"start 0", "start 1", "failed 1 [" + crashed1 + "]", "ok 0 []"}});
  // Every test has its result, so the missing done message neither starts another worker nor
  // changes a report.
  cases.push_back({"death after the results, before done: nothing more",
                   {{start0 + start1 + result(0, TestOutcome::ok()) + result(1, TestOutcome::ok()),
                     "", exited}},
                   {"start 0", "start 1", "ok 0 []", "ok 1 []"}});
  // With two candidates and no record the supervisor cannot tell which one crashed. The second
  // worker starts t1 only after t0's result, so the next death has a single suspect.
  cases.push_back({"no record, two running: one at a time finds the crash",
                   {{start0 + start1, "", segv},
                    {start0 + result(0, TestOutcome::ok()) + start1, signal_record(2), segv}},
                   {"start 0", "start 1", "ok 0 []", "failed 1 [" + crashed1 + "]"}});
  // The reports show "[again]" and "[]": "lost " and "lost" are dropped with the worker that sent
  // them.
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

// A worker whose tests print into its output region: the events name each block as it is
// taken, and a result lends the test's blocks when its output is wanted.
class RegionWorker {
 public:
  RegionWorker() {
    // Both arguments are 16 MiB, well above the 3 MiB that the largest case prints.
    auto made = platform::SharedMemory::create(std::size_t{16} << 20, std::size_t{16} << 20);
    // A fatal assertion cannot be used in a constructor, so the failure is recorded here and the
    // value is guarded separately below.
    EXPECT_TRUE(made.ok());
    if (made) {
      region_ = std::move(*made);
    }
    // The messages go into the same string as the scripted ones, which keeps them in the order a
    // real pipe would give. Returning true tells the output that its message was delivered.
    output_ = std::make_unique<WorkerOutput>(region_, [this](std::string_view message) {
      events += message;
      return true;
    });
  }
  // Blocks are kept under the same tag as in a crash record, id plus one.
  void print(std::uint64_t id, std::string_view bytes) { output_->open(id + 1)->append(bytes); }
  void result(std::uint64_t id, TestOutcome outcome, bool wanted) {
    FinishedTest finished;
    finished.outcome = std::move(outcome);
    // finish() runs while the message is being built, so its answer travels with the result: with
    // wanted false the output is not lent and the report shows none.
    events += encode_result(id, finished, false, output_->finish(id + 1, wanted));
  }
  WorkerScript script(std::string crash_record, platform::ProcessEnd end) {
    // Moves the events out, so this is the last call on a worker. The region is shared rather than
    // moved, and stays alive for as long as the script or the worker holds it.
    return WorkerScript{std::move(events), std::move(crash_record), end, region_};
  }

  // Both tests have started before anything is printed. Declared ahead of output_, so it exists
  // before the callback can append to it and is destroyed after it.
  std::string events = start0 + start1;

 private:
  std::shared_ptr<platform::SharedMemory> region_;
  std::unique_ptr<WorkerOutput> output_;
};

TEST(Supervisor, ReadsTheOutputRegionOnlyForWhatItReports) {
  struct Case {
    std::string what;
    // A function rather than a finished script, because the bytes have to be printed into a live
    // region made for that one case.
    std::function<WorkerScript(RegionWorker&)> script;
    std::vector<std::string> expected;
  };
  const std::string large(std::size_t{3} << 20, 'L');
  std::vector<Case> cases;
  // t0 did print, yet its report is empty: its result was sent with wanted false.
  cases.push_back({"a pass nobody sees is not read, a failure is",
                   [](RegionWorker& worker) {
                     worker.print(0, "zero passes");
                     worker.print(1, "one fails");
                     worker.result(0, TestOutcome::ok(), false);
                     worker.result(1, TestOutcome::failed(), true);
                     worker.events += done;
                     return worker.script("", exited);
                   },
                   {"start 0", "start 1", "ok 0 []", "failed 1 [one fails]"}});
  cases.push_back({"a pass whose output is wanted (--show-output) is read",
                   [](RegionWorker& worker) {
                     worker.print(0, "zero passes");
                     worker.result(0, TestOutcome::ok(), true);
                     worker.result(1, TestOutcome::ok(), true);
                     worker.events += done;
                     return worker.script("", exited);
                   },
                   {"start 0", "start 1", "ok 0 [zero passes]", "ok 1 []"}});
  // t1 never sends a result, so no message lends its blocks. The supervisor has to find them from
  // the events that named each block as it was taken, and t1 itself from tag 2.
  cases.push_back({"the crashed test's bytes are read with the worker gone, megabytes whole",
                   [&large](RegionWorker& worker) {
                     worker.print(0, "zero passes");
                     worker.print(1, large);
                     worker.result(0, TestOutcome::ok(), false);
                     return worker.script(signal_record(2), segv);
                   },
                   {"start 0", "start 1", "ok 0 []",
                    "failed 1 [" + large + "\ntest 't1' crashed: signal 11 (SIGSEGV)\n]"}});
  // The pipe message belongs to t1 as well. Its bytes have to come after those already in the
  // region, since they were printed later.
  cases.push_back(
      {"bytes through the pipe (the region was full) follow the region's",
       [](RegionWorker& worker) {
         worker.print(1, "in the region, ");
         worker.events += encode_output(1, "through the pipe");
         worker.result(0, TestOutcome::ok(), false);
         worker.result(1, TestOutcome::failed(), true);
         worker.events += done;
         return worker.script("", exited);
       },
       {"start 0", "start 1", "ok 0 []", "failed 1 [in the region, through the pipe]"}});
  for (Case& c : cases) {
    // A new worker for each case, so no output is left over from the one before, and it lives
    // until supervise() has returned.
    RegionWorker worker;
    std::deque<WorkerScript> workers;
    workers.push_back(c.script(worker));
    EXPECT_EQ(supervise(std::move(workers)), c.expected) << c.what;
  }
}

TEST(Supervisor, ACrashThatNoTestKeepsFailsTheRun) {
  // Killed with both running, then both pass alone; or a thread of a reported test crashed.
  bool failed = false;
  // Signal 9 with no record leaves two suspects, and both then pass. No test can be blamed, so the
  // reports show only passes and the flag alone tells of the death.
  EXPECT_EQ(supervise({{start0 + start1, "", {platform::ProcessEnd::Kind::signalled, 9}},
                       {start0 + result(0, TestOutcome::ok()) + start1 +
                            result(1, TestOutcome::ok()) + done,
                        "", exited}},
                      &failed),
            (std::vector<std::string>{"start 0", "start 1", "ok 0 []", "ok 1 []"}));
  EXPECT_TRUE(failed);
  failed = false;
  // Tag 1 names t0, whose pass has already been reported and is not taken back. t1 was merely
  // running at the time, so it gets another worker.
  EXPECT_EQ(supervise({{start0 + start1 + result(0, TestOutcome::ok()), signal_record(1), segv},
                       {start1 + result(1, TestOutcome::ok()) + done, "", exited}},
                      &failed),
            (std::vector<std::string>{"start 0", "start 1", "ok 0 []", "ok 1 []"}));
  EXPECT_TRUE(failed);
}

TEST(Supervisor, EachJobCarriesThePlansPartForItsWorker) {
  RunPlan plan = plan_of(true);
  plan.test_schedule.fail_fast = true;
  plan.test_schedule.long_running_interval = std::chrono::seconds(60);
  // Limits that stop no test (a scripted worker cannot be waited for with a deadline everywhere).
  plan.test_schedule.limits = TimeLimits{};
  plan.test_settings.capture = false;
  plan.test_settings.time_thresholds = TimeThresholds{};
  std::vector<Job> jobs;
  // Ids go on from the tests to the benchmarks, so b has id 2 after t0 and t1.
  const std::string start2 = encode_event(MessageKind::start, 2);
  // Both tests die together: they run again one at a time, then the benchmark.
  supervise({{start0 + start1, "", segv},
             {start0 + result(0, TestOutcome::ok()) + start1 + result(1, TestOutcome::ok()) +
                  start2 + result(2, TestOutcome::ok()) + done,
              "", exited}},
            nullptr, plan, &jobs);
  // One job for each worker. Stops the test on another count, since jobs[0] and jobs[1] are used
  // below.
  ASSERT_EQ(jobs.size(), 2u);
  // Nothing had finished when the first worker died, so the second job must list the same tests
  // and benchmark again.
  for (const Job& job : jobs) {
    // Counts the whole table, not just the selected entries.
    EXPECT_EQ(job.table_size, 3u);
    ASSERT_EQ(job.tests.size(), 2u);
    EXPECT_EQ(job.tests[0].id, 0u);
    EXPECT_EQ(job.tests[0].from.index, 0u);
    EXPECT_EQ(job.tests[0].from.change, SelectionChange{});
    EXPECT_EQ(job.tests[1].id, 1u);
    // Index 2 with id 1: the worker finds the entry by its table index and reports by id.
    EXPECT_EQ(job.tests[1].from.index, 2u);
    EXPECT_EQ(job.tests[1].from.change, (SelectionChange{true, false, false}));
    ASSERT_EQ(job.benchmarks.size(), 1u);
    EXPECT_EQ(job.benchmarks[0].id, 2u);
    EXPECT_EQ(job.benchmarks[0].from.index, 1u);
    EXPECT_EQ(job.benchmarks[0].from.change, (SelectionChange{false, false, true}));
    NamesHash names;
    // The names go in by id, tests before benchmarks, and not in table order, where b comes
    // second.
    for (const char* name : {"t0", "t1", "b"}) {
      names.add(name);
    }
    EXPECT_EQ(job.names_hash, names.value());
    EXPECT_EQ(job.schedule.thread_count, 2u);
    EXPECT_TRUE(job.schedule.fail_fast);
    EXPECT_EQ(job.schedule.long_running_interval, std::chrono::seconds(60));
    EXPECT_FALSE(job.schedule.limits.has_value());  // the parent stops the tests
    EXPECT_FALSE(job.settings.capture);
    EXPECT_TRUE(job.settings.time_thresholds.has_value());
    EXPECT_FALSE(job.settings.watch_stacks);  // no time limit can stop a test
  }
  EXPECT_EQ(jobs[0].one_at_a_time, 0u);
  // Both tests that died together are suspects, so 2 of them run alone; the first job had none.
  // The benchmark is not counted.
  EXPECT_EQ(jobs[1].one_at_a_time, 2u);
}

TEST(Supervisor, AWorkerThatDiesBeforeAnyTestEndsTheRun) {
  // No start message means that no test can be blamed, and another worker could die in the same
  // way without end. The supervisor throws instead of retrying, and with a single script a second
  // start would be recorded as a failure.
  EXPECT_THROW(supervise({{"", "", segv}}), Failure);
}

}  // namespace
}  // namespace runner
