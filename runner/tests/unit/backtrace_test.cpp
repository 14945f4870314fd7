// Stack backtraces: the frames name the functions of the program and, from its debug
// information, their source files and lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/platform/platform.hpp"
#ifndef _WIN32
#include "runner/platform/posix/host.hpp"
#endif

namespace runner::platform {
namespace {

// Its own frame, whatever the optimiser does.
[[gnu::noinline]] std::vector<StackFrame> backtrace_probe() {
  std::vector<StackFrame> frames = stack_backtrace(0, 8);
  asm volatile("");  // not a tail call
  return frames;
}

#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER 1
#endif
#endif

TEST(StackBacktrace, NamesFunctionsFilesAndLines) {
#ifdef ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer builds name frames without libdw";
#endif
  const std::vector<StackFrame> frames = backtrace_probe();
  ASSERT_FALSE(frames.empty());
  const StackFrame& probe = frames.front();
  EXPECT_NE(probe.function.find("backtrace_probe"), std::string::npos) << probe.function;
  EXPECT_NE(probe.file.find("backtrace_test.cpp"), std::string::npos) << probe.file;
  EXPECT_GT(probe.line, 0u);
  EXPECT_FALSE(probe.module.empty());
  EXPECT_NE(probe.address, 0u);
  // The caller is the next frame.
  ASSERT_GE(frames.size(), 2u);
  EXPECT_NE(frames[1].function.find("NamesFunctionsFilesAndLines"), std::string::npos)
      << frames[1].function;
}

#ifndef _WIN32
[[gnu::noinline]] int first_instruction_probe(int value) {
  asm volatile("");
  return value + 1;
}

// A thread stopped by a signal is at an instruction's own address, which may be the first of its
// function: looked up as a return address (the byte before it), it would name the function laid
// out before.
TEST(StackBacktrace, AnInterruptedInstructionNamesItsOwnFunction) {
#ifdef ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer builds name frames without libdw";
#endif
  void* const entry = reinterpret_cast<void*>(&first_instruction_probe);
  const std::vector<StackFrame> exact = describe_addresses({entry}, true);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_NE(exact[0].function.find("first_instruction_probe"), std::string::npos)
      << exact[0].function;
  const std::vector<StackFrame> returning = describe_addresses({entry});
  ASSERT_EQ(returning.size(), 1u);
  EXPECT_EQ(returning[0].function.find("first_instruction_probe"), std::string::npos)
      << returning[0].function;
}
#endif

// Holds wherever frames are found, named or not (Windows names them only with symbols DbgHelp
// can read).
TEST(StackBacktrace, SkipsAndBoundsFrames) {
  const std::vector<StackFrame> all = stack_backtrace(0, 4);
  EXPECT_LE(all.size(), 4u);
  const std::vector<StackFrame> skipped = stack_backtrace(1, 4);
  ASSERT_GE(all.size(), 2u);
  ASSERT_FALSE(skipped.empty());
  // Both calls come from this function, so leaving out one frame starts at its caller.
  EXPECT_EQ(skipped.front().address, all[1].address);
  EXPECT_NE(all.front().address, 0u);
  EXPECT_FALSE(all.front().module.empty());
  EXPECT_EQ(stack_backtrace(0, 0).size(), 0u);
}

}  // namespace
}  // namespace runner::platform
