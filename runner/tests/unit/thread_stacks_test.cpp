// Stacks of watched threads, taken from another thread: each answers with the frames of where it
// was, whether it computes or waits in the kernel, and a thread that is no longer watched is not
// asked.

#include "runner/platform/thread_stacks.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER 1
#endif
#endif

namespace runner::platform {
namespace {

using namespace std::chrono_literals;

std::atomic<bool> stop{false};
std::atomic<int> ready{0};

[[gnu::noinline]] void spin_in_probe() {
  ready.fetch_add(1);
  while (!stop.load(std::memory_order_relaxed)) {
  }
  asm volatile("");
}

[[gnu::noinline]] void read_in_probe(int descriptor) {
  ready.fetch_add(1);
  char byte = 0;
  (void)!::read(descriptor, &byte, 1);
  asm volatile("");
}

[[maybe_unused]] bool names(const ThreadStack& stack, const std::string& function) {
  return std::any_of(stack.frames.begin(), stack.frames.end(), [&](const StackFrame& frame) {
    return frame.function.find(function) != std::string::npos;
  });
}

TEST(ThreadStacks, EachWatchedThreadShowsWhereItIs) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  stop = false;
  ready = 0;
  std::thread spinning([] {
    const StackWatch watch(7);
    spin_in_probe();
  });
  std::thread reading([read_end = ends[0]] {
    const StackWatch watch(9);
    read_in_probe(read_end);
  });
  std::thread unwatched([] {
    const StackWatch not_watched(0);
    spin_in_probe();
  });
  while (ready < 3) {
    std::this_thread::yield();
  }
  std::this_thread::sleep_for(20ms);  // the reader is inside read()

  std::vector<ThreadStack> stacks = watched_thread_stacks(2s);
  std::sort(stacks.begin(), stacks.end(),
            [](const ThreadStack& a, const ThreadStack& b) { return a.key < b.key; });
  stop = true;
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  spinning.join();
  reading.join();
  unwatched.join();
  ::close(ends[0]);
  ::close(ends[1]);

  ASSERT_EQ(stacks.size(), 2u);
  EXPECT_EQ(stacks[0].key, 7u);
  EXPECT_EQ(stacks[1].key, 9u);
  for (const ThreadStack& stack : stacks) {
    EXPECT_NE(stack.thread_id, 0u);
  }
  EXPECT_TRUE(stacks[0].taken);
  // ThreadSanitizer holds a signal for a thread in a system call until the call returns.
#ifndef THREAD_SANITIZER
  EXPECT_TRUE(stacks[1].taken);
#endif
  // Named from the symbol table (a sanitized build without libdw names exported symbols only).
#ifndef ADDRESS_SANITIZER
  EXPECT_TRUE(names(stacks[0], "spin_in_probe"));
#ifndef THREAD_SANITIZER
  EXPECT_TRUE(names(stacks[1], "read_in_probe"));
#endif
#endif
  // Once they have ended, nothing is watched.
  EXPECT_TRUE(watched_thread_stacks(100ms).empty());
}

}  // namespace
}  // namespace runner::platform
