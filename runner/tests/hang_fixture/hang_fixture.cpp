// The fixture of the time-limit end-to-end tests: tests that never end in each way a test can
// hang (spinning, sleeping, blocked in read(), deadlocked on a mutex), beside tests that pass
// quickly or slowly, and tests with a time limit of their own. Each hanging test hangs in a
// function of its own, which the stack in its report must name.

#include <dorvane/test.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

std::atomic<unsigned> spins{0};

[[gnu::noinline]] void spin_forever() {
  for (;;) {
    spins.fetch_add(1, std::memory_order_relaxed);
  }
}

[[gnu::noinline]] void sleep_forever() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

[[gnu::noinline]] void read_forever() {
  int ends[2];
  if (::pipe(ends) != 0) {
    return;
  }
  char byte = 0;
  // The write end stays open: the read never ends.
  while (::read(ends[0], &byte, 1) != 0) {
  }
}

std::mutex first;
std::mutex second;

// The test's thread holds the first mutex and waits for the second, which a thread it started
// holds while it waits for the first.
[[gnu::noinline]] void deadlock_forever() {
  std::atomic<bool> helper_holds_second{false};
  const std::lock_guard hold_first(first);
  std::thread([&helper_holds_second] {
    const std::lock_guard hold_second(second);
    helper_holds_second = true;
    const std::lock_guard never(first);
  }).detach();
  while (!helper_holds_second) {
    std::this_thread::yield();
  }
  const std::lock_guard never(second);
}

}  // namespace

DORVANE_TEST(hang_deadlock) {
  std::cout << "before the deadlock\n";
  deadlock_forever();
}

DORVANE_TEST(hang_read) {
  std::cout << "before the read\n";
  read_forever();
}

DORVANE_TEST(hang_sleep) {
  std::cout << "before the sleep\n";
  sleep_forever();
}

DORVANE_TEST(hang_spin) {
  std::cout << "before the spin\n";
  spin_forever();
}

DORVANE_TEST(limited_spin, dorvane::timeout(std::chrono::seconds{1})) {
  spin_forever();
}

DORVANE_TEST(pass_quick) {
  std::cout << "quick passes\n";
}

DORVANE_TEST(slow_generous, dorvane::timeout(std::chrono::seconds{30})) {
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
}

DORVANE_TEST(slow_pass) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::cout << "slow passes\n";
}
