// The phases of a run against a scripted starter: each test delivers its scripted outcome as it
// starts (or never, to meet its time limit), and the log shows which schedule ran what.

#include "runner/run/run_phases.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace runner {
namespace {

using namespace std::chrono_literals;

class Phases final : public PhaseEvents {
 public:
  // Tests named by the names, benchmarks by the bench names; those in failing fail, those in
  // hanging never deliver.
  Phases(const std::vector<std::string>& names, const std::vector<std::string>& bench_names,
         std::set<std::string> failing, std::set<std::string> hanging = {})
      : failing_(std::move(failing)), hanging_(std::move(hanging)) {
    for (const auto* list : {&names, &bench_names}) {
      for (const std::string& name : *list) {
        TestDescriptor desc;
        desc.name = name;
        table_.push_back(desc);
      }
    }
    for (std::size_t i = 0; i < table_.size(); ++i) {
      (i < names.size() ? tests_ : benchmarks_).keep(table_[i]);
    }
  }

  std::vector<std::string> run(const ScheduleSettings& schedule, std::size_t one_at_a_time = 0) {
    const TestStarter start = [this](const TestDescriptor& desc, std::uint64_t serial,
                                     const std::shared_ptr<ResultChannel>& channel) {
      const std::string name(desc.name);
      if (hanging_.count(name) == 0) {
        channel->send(
            FinishedTest{serial,
                         desc,
                         failing_.count(name) != 0 ? TestOutcome::failed() : TestOutcome::ok(),
                         std::nullopt,
                         {}});
      }
      return std::optional<TestThreadHandle>();
    };
    EXPECT_TRUE(
        run_phases(PhasedTests{tests_, benchmarks_, one_at_a_time}, schedule, start, *this).ok());
    return lines_;
  }

  IoResult<void> schedule_starting(std::uint64_t first) override {
    lines_.push_back("schedule at " + std::to_string(first));
    return {};
  }
  IoResult<void> test_starting(std::uint64_t serial, const TestDescriptor& desc) override {
    lines_.push_back("start " + std::string(desc.name) + " " + std::to_string(serial));
    return {};
  }
  IoResult<void> test_long_running(std::uint64_t, const TestDescriptor& desc) override {
    lines_.push_back("long " + std::string(desc.name));
    return {};
  }
  IoResult<void> test_finished(FinishedTest finished) override {
    lines_.push_back(std::string(finished.desc.name) +
                     (finished.outcome.is_failure() ? " failed" : " ok"));
    return {};
  }
  IoResult<void> test_timed_out(std::uint64_t, const TestDescriptor& desc, const Expiry&,
                                CapturedOutput) override {
    lines_.push_back(std::string(desc.name) + " timed out");
    return {};
  }

 private:
  std::vector<TestDescriptor> table_;
  SelectedTests tests_;
  SelectedTests benchmarks_;
  std::set<std::string> failing_;
  std::set<std::string> hanging_;
  std::vector<std::string> lines_;
};

TEST(RunPhases, TestsOnTheirScheduleThenBenchmarksOneAtATime) {
  using Lines = std::vector<std::string>;
  // Two threads: two tests start before the first result; benchmarks one at a time, after all.
  EXPECT_EQ(
      Phases({"a", "b", "c"}, {"x", "y"}, {"x"}).run(ScheduleSettings{2, false, std::nullopt}),
      (Lines{"schedule at 0", "start a 0", "start b 1", "a ok", "start c 2", "b ok", "c ok",
             "schedule at 3", "start x 0", "x failed", "start y 1", "y ok"}));
  // Fail fast stops the tests only: c never starts, the benchmarks all run, a failing one too.
  EXPECT_EQ(
      Phases({"a", "b", "c"}, {"x", "y"}, {"a", "x"}).run(ScheduleSettings{2, true, std::nullopt}),
      (Lines{"schedule at 0", "start a 0", "start b 1", "a failed", "schedule at 3", "start x 0",
             "x failed", "start y 1", "y ok"}));
  // No benchmarks, no second schedule; no tests, no first.
  EXPECT_EQ(Phases({"a"}, {}, {}).run(ScheduleSettings{1, true, std::nullopt}),
            (Lines{"schedule at 0", "start a 0", "a ok"}));
  EXPECT_EQ(Phases({}, {"x"}, {}).run(ScheduleSettings{4, true, std::nullopt}),
            (Lines{"schedule at 0", "start x 0", "x ok"}));
}

TEST(RunPhases, TheTestsToRunAloneComeFirstAndFailFastStopsTheRest) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(
      Phases({"a", "b", "c", "d"}, {"x"}, {}).run(ScheduleSettings{2, false, std::nullopt}, 2),
      (Lines{"schedule at 0", "start a 0", "a ok", "start b 1", "b ok", "schedule at 2",
             "start c 0", "start d 1", "c ok", "d ok", "schedule at 4", "start x 0", "x ok"}));
  EXPECT_EQ(
      Phases({"a", "b", "c"}, {"x"}, {"a"}).run(ScheduleSettings{2, true, std::nullopt}, 2),
      (Lines{"schedule at 0", "start a 0", "a failed", "schedule at 3", "start x 0", "x ok"}));
}

TEST(RunPhases, ATimeLimitThatPassesEndsTheRun) {
  ScheduleSettings schedule{1, false, std::nullopt};
  schedule.limits = TimeLimits{Nanos(1ms), std::nullopt};
  EXPECT_EQ(Phases({"slow", "b"}, {"x"}, {}, {"slow"}).run(schedule),
            (std::vector<std::string>{"schedule at 0", "start slow 0", "slow timed out"}));
}

}  // namespace
}  // namespace runner
