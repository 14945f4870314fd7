/*
 * Sorts one finished test into the tally: the counter of its kind goes up, and what a report needs
 * later is kept in the list or map for that kind. A passing test returns early, before an entry is
 * built for it.
 */
#include "runner/report/run_tally.hpp"

namespace runner {

void count_outcome(RunTally& tally, const TestDescriptor& desc, const TestOutcome& outcome,
                   CapturedOutput output) {
  if (outcome.kind == TestOutcome::Kind::ok) {
    ++tally.passed;
    if (tally.show_output) {
      tally.successes.push_back(TestWithOutput{desc, std::move(output)});
    }
    return;
  }
  TestWithOutput entry{desc, std::move(output)};
  switch (outcome.kind) {
    case TestOutcome::Kind::ok:
      break;
    case TestOutcome::Kind::failed:
      ++tally.failed;
      tally.failures.push_back(std::move(entry));
      break;
    case TestOutcome::Kind::failed_with_message:
      ++tally.failed;
      // The note follows the captured text: output "x\n" with the message "boom" is kept as
      // "x\nnote: boom".
      entry.output.append("note: ");
      entry.output.append(outcome.message);
      tally.failures.push_back(std::move(entry));
      break;
    case TestOutcome::Kind::ignored:
      ++tally.ignored;
      tally.ignores.push_back(std::move(entry));
      break;
    case TestOutcome::Kind::bench:
      // A repeated name replaces the earlier figures, while measured counts both results.
      tally.bench_figures[std::string(desc.name)] = outcome.bench;
      ++tally.measured;
      break;
    case TestOutcome::Kind::time_limit_exceeded:
      ++tally.failed;
      tally.time_failures.push_back(std::move(entry));
      break;
  }
}

}  // namespace runner
