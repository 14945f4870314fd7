#include "runner/run/scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace runner {
namespace {

using namespace std::chrono_literals;

// Where a scripted test waits until the case lets it finish. It gives up after a few seconds, so
// that a scheduler waiting for the wrong test fails the case instead of hanging it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, 5s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// How a scripted test delivers its result.
enum class Runs {
  at_start,   // before the starter returns, without a thread (as an ignored test does)
  on_thread,  // from a thread of its own, at once
  at_gate,    // from a thread of its own, once its gate is open
};

struct Scripted {
  std::string name;
  Runs runs = Runs::on_thread;
  TestOutcome outcome = TestOutcome::ok();
  std::chrono::nanoseconds timeout{0};  // the test's own time limit
};

const char* kind_name(TestOutcome::Kind kind) {
  return kind == TestOutcome::Kind::ok ? "ok" : kind == TestOutcome::Kind::failed ? "failed" : "?";
}

// The test threads of a case: joined or detached by the scheduler, waited for by the case.
struct ThreadCount {
  std::atomic<int> live{0};
};

class ScriptedThread final : public platform::Thread {
 public:
  ScriptedThread(std::thread thread, std::function<void(const std::string&)> log)
      : thread_(std::move(thread)), log_(std::move(log)) {}
  ~ScriptedThread() override {
    if (thread_.joinable()) {
      thread_.detach();
    }
  }
  void join() override {
    log_("join");
    thread_.join();
  }
  void detach() override {
    log_("detach");
    thread_.detach();
  }

 private:
  std::thread thread_;
  std::function<void(const std::string&)> log_;
};

// The tests of a case, their starter and the events the scheduler reports, all written to one
// log of lines such as "start 0", "long 2", "join 1", "detach 0" and "result 1 name ok".
class Script final : public ScheduleEvents {
 public:
  explicit Script(std::vector<Scripted> tests) : scripted_(std::move(tests)) {
    for (const Scripted& s : scripted_) {
      TestDescriptor desc;
      desc.name = s.name;
      desc.timeout = s.timeout;
      descs_.push_back(desc);
      gates_.push_back(std::make_shared<Gate>());
    }
  }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;
  ~Script() override {
    open_all();
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (threads_->live != 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
  }

  // The gate of the test opens when the line is logged.
  void open_on(const std::string& line, std::uint64_t serial) { opens_[line] = serial; }
  void fail_on(const std::string& line) { failing_ = line; }
  void open(std::uint64_t serial) { gates_[serial]->open(); }
  void open_all() {
    for (const auto& gate : gates_) {
      gate->open();
    }
  }
  // Waits until the test's thread has delivered its result.
  void wait_delivered(std::uint64_t serial) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!delivered_->at(serial) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
  }
  // Run before the test of the serial is started.
  void before_start(std::uint64_t serial, std::function<void()> step) {
    before_start_[serial] = std::move(step);
  }

  IoResult<void> run(const ScheduleSettings& settings) {
    const TestStarter start = [this](const TestDescriptor& desc, std::uint64_t serial,
                                     const std::shared_ptr<ResultChannel>& channel) {
      return start_scripted(desc, serial, channel);
    };
    return schedule_tests(descs_, settings, start, *this);
  }

  IoResult<void> test_starting(std::uint64_t serial, const TestDescriptor&) override {
    return log("start " + std::to_string(serial));
  }
  IoResult<void> test_long_running(std::uint64_t serial, const TestDescriptor&) override {
    return log("long " + std::to_string(serial));
  }
  IoResult<void> test_finished(FinishedTest finished) override {
    return log("result " + std::to_string(finished.serial) + " " + std::string(finished.desc.name) +
               " " + kind_name(finished.outcome.kind));
  }
  IoResult<void> test_timed_out(std::uint64_t serial, const TestDescriptor&, const Expiry&,
                                CapturedOutput) override {
    return log("timeout " + std::to_string(serial));
  }

  std::vector<std::string> lines;

 private:
  IoResult<void> log(const std::string& line) {
    lines.push_back(line);
    if (auto it = opens_.find(line); it != opens_.end()) {
      gates_[it->second]->open();
    }
    if (line == failing_) {
      return std::make_error_code(std::errc::broken_pipe);
    }
    return {};
  }

  std::optional<TestThreadHandle> start_scripted(const TestDescriptor& desc, std::uint64_t serial,
                                                 const std::shared_ptr<ResultChannel>& channel) {
    if (auto it = before_start_.find(serial); it != before_start_.end()) {
      it->second();
    }
    const Scripted& s = scripted_[serial];
    FinishedTest finished{serial, desc, s.outcome, std::nullopt, {}};
    if (s.runs == Runs::at_start) {
      channel->send(std::move(finished));
      return std::nullopt;
    }
    std::shared_ptr<Gate> gate = s.runs == Runs::at_gate ? gates_[serial] : nullptr;
    ++threads_->live;
    std::thread thread(
        [finished, gate, channel, threads = threads_, delivered = delivered_, serial] {
          if (gate) {
            gate->wait();
          }
          channel->send(finished);
          (*delivered)[serial] = true;
          --threads->live;
        });
    const std::string id = std::to_string(serial);
    return TestThreadHandle{std::make_unique<ScriptedThread>(
        std::move(thread), [this, id](const std::string& what) { (void)log(what + " " + id); })};
  }

  std::vector<Scripted> scripted_;
  std::vector<TestDescriptor> descs_;
  std::vector<std::shared_ptr<Gate>> gates_;
  std::map<std::string, std::uint64_t> opens_;
  std::map<std::uint64_t, std::function<void()>> before_start_;
  std::string failing_;
  std::shared_ptr<ThreadCount> threads_ = std::make_shared<ThreadCount>();
  std::shared_ptr<std::vector<std::atomic<bool>>> delivered_ =
      std::make_shared<std::vector<std::atomic<bool>>>(scripted_.size());
};

std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::ptrdiff_t position(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) - lines.begin();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "; ";
  }
  return text;
}

TEST(Scheduler, PairsResultsWithTheirTestsBySerialNotByName) {
  // The first "same" runs until the third test has started, which needs the slot the second
  // "same" frees: its result must not wait for the first one's thread.
  Script script({{"same", Runs::at_gate, TestOutcome::failed()},
                 {"same", Runs::on_thread, TestOutcome::ok()},
                 {"other", Runs::at_start, TestOutcome::ok()}});
  script.open_on("start 2", 0);
  ASSERT_TRUE(script.run({2, false, std::nullopt}).ok());

  const std::vector<std::string> first = {"start 0", "start 1", "join 1", "result 1 same ok",
                                          "start 2"};
  ASSERT_GE(script.lines.size(), first.size()) << joined(script.lines);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), script.lines.begin())) << joined(script.lines);
  EXPECT_EQ(count(script.lines, "result 0 same failed"), 1u) << joined(script.lines);
  EXPECT_EQ(count(script.lines, "result 2 other ok"), 1u) << joined(script.lines);
  EXPECT_EQ(position(script.lines, "join 0") + 1, position(script.lines, "result 0 same failed"))
      << joined(script.lines);
  EXPECT_EQ(script.lines.size(), 8u) << joined(script.lines);
}

TEST(Scheduler, LongRunningNoticeOnceForEachTestStillRunning) {
  // The second test has delivered before any wait: it is finished when the deadlines pass, even
  // when they pass before its result is handled.
  for (const auto interval : {0ns, std::chrono::nanoseconds(1ms)}) {
    Script script(
        {{"slow_a", Runs::at_gate}, {"quick", Runs::at_start}, {"slow_c", Runs::at_gate}});
    script.open_on("long 0", 0);
    script.open_on("long 2", 2);
    ASSERT_TRUE(script.run({3, false, interval}).ok());

    const std::string seen = std::to_string(interval.count()) + "ns: " + joined(script.lines);
    EXPECT_EQ(count(script.lines, "long 0"), 1u) << seen;
    EXPECT_EQ(count(script.lines, "long 1"), 0u) << seen;
    EXPECT_EQ(count(script.lines, "long 2"), 1u) << seen;
    EXPECT_LT(position(script.lines, "long 0"), position(script.lines, "result 0 slow_a ok"))
        << seen;
    EXPECT_LT(position(script.lines, "long 2"), position(script.lines, "result 2 slow_c ok"))
        << seen;
    EXPECT_EQ(count(script.lines, "result 1 quick ok"), 1u) << seen;
  }
}

TEST(Scheduler, NoLongRunningNoticeWithoutADeadlineWithinTheClock) {
  const std::optional<std::chrono::nanoseconds> intervals[] = {
      std::nullopt, std::chrono::nanoseconds::max(), std::chrono::hours(1)};
  for (const auto& interval : intervals) {
    // The slow test runs until the quick one's result is handled, past any deadline in the past.
    Script script({{"slow", Runs::at_gate}, {"quick", Runs::at_start}});
    script.open_on("result 1 quick ok", 0);
    ASSERT_TRUE(script.run({2, false, interval}).ok());
    const std::vector<std::string> expected = {"start 0", "start 1", "result 1 quick ok", "join 0",
                                               "result 0 slow ok"};
    EXPECT_EQ(script.lines, expected) << joined(script.lines);
  }
}

TEST(Scheduler, TimeLimitEndsTheRunAndAbandonsTheHungTest) {
  // One thread: the hung test's thread is not joined before its result (it has none), and the
  // tests after it never start. Two: the others finish beside it before the limit passes.
  struct Case {
    std::uint64_t threads;
    std::optional<std::chrono::nanoseconds> run_limit;
    std::chrono::nanoseconds own_limit;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {1, 20ms, 0ns, {"start 0", "detach 0", "timeout 0"}},
      {2,
       20ms,
       0ns,
       {"start 0", "start 1", "result 1 quick ok", "start 2", "result 2 last ok", "detach 0",
        "timeout 0"}},
      // The test's own limit wins over the run's, and applies without one.
      {1, 1h, 20ms, {"start 0", "detach 0", "timeout 0"}},
      {1, std::nullopt, 20ms, {"start 0", "detach 0", "timeout 0"}},
  };
  for (const Case& c : cases) {
    Script script({{"hung", Runs::at_gate, TestOutcome::ok(), c.own_limit},
                   {"quick", Runs::at_start},
                   {"last", Runs::at_start}});
    ScheduleSettings settings{c.threads, false, std::nullopt};
    settings.limits = TimeLimits{c.run_limit, std::nullopt};
    ASSERT_TRUE(script.run(settings).ok());
    EXPECT_EQ(script.lines, c.expected) << c.threads << ": " << joined(script.lines);
  }
}

TEST(Scheduler, FailFastStartsNoMoreTestsAndAbandonsTheRunningOnes) {
  const TestOutcome ok = TestOutcome::ok();
  const TestOutcome failed = TestOutcome::failed();
  const struct {
    const char* what;
    std::uint64_t threads;
    bool fail_fast;
    std::vector<Scripted> tests;
    std::vector<std::string> expected;
  } cases[] = {
      {"one thread",
       1,
       true,
       {{"fails", Runs::at_start, failed}, {"next", Runs::at_start, ok}},
       {"start 0", "result 0 fails failed"}},
      {"two threads",
       2,
       true,
       {{"running", Runs::at_gate, ok},
        {"fails", Runs::on_thread, failed},
        {"next", Runs::at_start, ok}},
       {"start 0", "start 1", "join 1", "result 1 fails failed", "detach 0"}},
      {"without fail-fast",
       2,
       false,
       {{"fails", Runs::at_start, failed}, {"next", Runs::at_start, ok}},
       {"start 0", "start 1", "result 0 fails failed", "result 1 next ok"}},
  };
  for (const auto& c : cases) {
    Script script(c.tests);
    ASSERT_TRUE(script.run({c.threads, c.fail_fast, 1h}).ok()) << c.what;
    EXPECT_EQ(script.lines, c.expected) << c.what << ": " << joined(script.lines);
  }
}

TEST(Scheduler, AbandonedTestNeverDeliversIntoALaterRun) {
  Script stopped({{"abandoned", Runs::at_gate}, {"fails", Runs::at_start, TestOutcome::failed()}});
  ASSERT_TRUE(stopped.run({2, true, std::nullopt}).ok());
  ASSERT_EQ(count(stopped.lines, "detach 0"), 1u) << joined(stopped.lines);

  // The next run's test has the abandoned one's serial; the abandoned one delivers first.
  Script next({{"measured", Runs::at_start}});
  next.before_start(0, [&stopped] {
    stopped.open(0);
    stopped.wait_delivered(0);
  });
  ASSERT_TRUE(next.run({1, false, std::nullopt}).ok());
  const std::vector<std::string> expected = {"start 0", "result 0 measured ok"};
  EXPECT_EQ(next.lines, expected) << joined(next.lines);
}

TEST(Scheduler, EventErrorEndsTheRunAndAbandonsTheRunningTests) {
  Script script(
      {{"running", Runs::at_gate}, {"reported", Runs::at_start}, {"next", Runs::at_start}});
  script.fail_on("result 1 reported ok");
  const IoResult<void> ran = script.run({2, false, std::nullopt});
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error(), std::make_error_code(std::errc::broken_pipe));
  const std::vector<std::string> expected = {"start 0", "start 1", "result 1 reported ok",
                                             "detach 0"};
  EXPECT_EQ(script.lines, expected) << joined(script.lines);
}

}  // namespace
}  // namespace runner
