/*
 * Adds one finished test to the run's tally: the outcome's kind picks both the counter to raise
 * and the list or table to fill.
 */
#include "runner/execution/outcome.hpp"

namespace runner {

void count_outcome(RunTally& tally, const TestDescriptor& desc, const TestOutcome& outcome,
                   std::string output) {
  TestWithOutput entry{desc, std::move(output)};
  switch (outcome.kind) {
    case TestOutcome::Kind::ok:
      ++tally.passed;
      tally.successes.push_back(std::move(entry));
      break;
    case TestOutcome::Kind::failed:
      ++tally.failed;
      tally.failures.push_back(std::move(entry));
      break;
    case TestOutcome::Kind::failed_with_message:
      ++tally.failed;
      // Joined straight to the captured bytes: output "a\n" with message "b" becomes "a\nnote: b".
      entry.output += "note: " + outcome.message;
      tally.failures.push_back(std::move(entry));
      break;
    case TestOutcome::Kind::ignored:
      ++tally.ignored;
      tally.ignores.push_back(std::move(entry));
      break;
    case TestOutcome::Kind::bench:
      // Keeps only the figures, keyed by name; the entry and its captured output are dropped.
      tally.bench_figures[std::string(desc.name)] = outcome.bench;
      ++tally.measured;
      break;
    case TestOutcome::Kind::time_limit_exceeded:
      // Shares the failed counter but not the failures list, so failed can exceed that list's
      // size.
      ++tally.failed;
      tally.time_failures.push_back(std::move(entry));
      break;
  }
}

}  // namespace runner
