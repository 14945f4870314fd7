#pragma once
// What a stopped test's output shows besides its notice: where its thread was when its time
// limit passed, and where the other tests running at that moment were.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runner {

struct TestStack {
  std::string test_name;
  std::uint64_t thread_id = 0;
  bool stopped_test = false;  // the test whose limit passed; the others were running beside it
  // The lines of its frames (stack_frames_text); nothing: the thread did not answer.
  std::optional<std::string> frames_text;
};

// The stopped tests' stacks first, then the others', each after an empty line: "thread 'NAME'
// (TID) when its time limit passed:" (or "..., running beside it:") and the frames as a
// backtrace shows them. Without a stopped test's stack, a line says so first.
std::string test_stacks_text(const std::vector<TestStack>& stacks);

}  // namespace runner
