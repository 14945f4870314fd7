/*
 * Builds the text on running threads that goes into a stopped test's output, formatting one stack
 * at a time.
 */
#include "runner/run/hang_report.hpp"

#include <algorithm>

namespace runner {
namespace {

std::string stack_text(const TestStack& stack) {
  std::string text =
      "\nthread '" + stack.test_name + "' (" + std::to_string(stack.thread_id) +
      (stack.stopped_test ? ") when its time limit passed:\n" : ") running beside it:\n");
  text += "stack backtrace:\n";
  if (!stack.frames_text) {
    return text + "  <not available: the thread did not answer>\n";
  }
  return text + *stack.frames_text;
}

}  // namespace

std::string test_stacks_text(const std::vector<TestStack>& stacks) {
  std::string text;
  // An empty list lands here too, so the text is never empty.
  if (std::none_of(stacks.begin(), stacks.end(),
                   [](const TestStack& stack) { return stack.stopped_test; })) {
    text += "\nthe stack of the test's thread could not be taken\n";
  }
  // Two passes keep the given order within each group: A beside, B stopped, C beside comes out as
  // B, A, C.
  for (const bool stopped : {true, false}) {
    for (const TestStack& stack : stacks) {
      if (stack.stopped_test == stopped) {
        text += stack_text(stack);
      }
    }
  }
  return text;
}

}  // namespace runner
