/*
 * Gathers what a worker sends about stopped or failing tests and builds the text that ends their
 * output. When a limit passes, request_worker_stacks asks for stacks and gives each decoded
 * message to the caller's handler; the stacks kept through WorkerStacks::add then go to
 * stopped_test_end. Sanitizer reports collect in a SanitizerFinding, or become an unowned_report
 * when they belong to no test.
 */
#include "runner/supervise/test_stops.hpp"

#include <chrono>

#include "runner/platform/thread_stacks.hpp"

namespace runner {

void WorkerStacks::add(const Message& stack, std::string_view test_name) {
  TestStack entry{std::string(test_name), stack.thread_id, false, std::nullopt};
  // Without a taken stack frames_text stays nullopt, which keeps that case apart from a stack with
  // empty text.
  if (stack.stack_taken) {
    entry.frames_text = stack.bytes;
  }
  stacks.emplace_back(stack.id, std::move(entry));
}

IoResult<void> request_worker_stacks(platform::StartedWorker& worker, MessageReader& reader,
                                     std::string& buffer, Nanos wait,
                                     const std::function<IoResult<void>(Message)>& handle,
                                     const std::function<bool()>& complete) {
  using Clock = std::chrono::steady_clock;
  worker.process->request_stacks();
  // One deadline covers the whole loop, so a worker that keeps sending cannot extend the wait.
  const Clock::time_point until = Clock::now() + wait;
  while (!complete() && !reader.broken()) {
    const Clock::time_point now = Clock::now();
    if (now >= until || !platform::wait_readable(*worker.pipes.events,
                                                 std::chrono::duration_cast<Nanos>(until - now))) {
      break;
    }
    auto got = worker.pipes.events->read(buffer.data(), buffer.size());
    // A failed read and the end of the pipe also return success; only complete() tells the caller
    // whether all stacks came.
    if (!got || *got == 0) {
      break;
    }
    reader.feed(std::string_view(buffer.data(), *got));
    while (auto message = reader.next()) {
      DORVANE_TRY(handle(std::move(*message)));
    }
  }
  return {};
}

std::string stopped_test_end(std::uint64_t id, std::string_view name, const Expiry& expiry,
                             const WorkerStacks& stacks) {
  std::vector<TestStack> listed;
  for (const auto& [of, stack] : stacks.stacks) {
    listed.push_back(stack);
    // add() leaves the mark false; it is set here on the copy, so the stored stacks can serve
    // several stopped tests.
    listed.back().stopped_test = of == id;
  }
  return test_stacks_text(listed) + timed_out_notice(name, expiry.after, expiry.at_run_end);
}

void SanitizerFinding::add(const Message& report) {
  if (error.empty()) {
    error = report.error_kind;
  }
  reports += report.bytes;
}

std::string SanitizerFinding::output_end(std::string_view test_name) const {
  return reports + "\ntest '" + std::string(test_name) + "' failed: " + error + "\n";
}

std::string unowned_report(const Message& report, const std::vector<std::string_view>& ran) {
  std::string names;
  for (const std::string_view name : ran) {
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  return "error: " + report.error_kind + " in a worker process that ran: " + names + "\n" +
         report.bytes;
}

}  // namespace runner
