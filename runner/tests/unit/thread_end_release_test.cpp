// Memory a thread hands over for after its end: released once, by its joiner after the join, or by
// the thread itself when it was detached before it ended; never by a thread start_thread did not
// start.

#include <gtest/gtest.h>

#include <pthread.h>

#include <future>
#include <thread>

#include "runner/platform/platform.hpp"
#include "runner/platform/posix/host.hpp"

namespace runner::platform {
namespace {

// What a release saw. One per test: the release function has no state of its own.
struct Released {
  int calls = 0;
  bool on_own_thread = false;
  pthread_t by{};
  std::promise<void> done;
};

void record_release(void* memory, bool on_own_thread) {
  auto* released = static_cast<Released*>(memory);
  ++released->calls;
  released->on_own_thread = on_own_thread;
  released->by = ::pthread_self();
  released->done.set_value();
}

TEST(ThreadEndRelease, TheJoinerReleasesAfterTheJoin) {
  Released released;
  bool handed = false;
  int calls_before_end = -1;
  auto thread = start_thread("handing", 256 * 1024, [&] {
    handed = release_after_thread_end(ThreadEndRelease{&record_release, &released});
    // A second hand-over has no slot.
    EXPECT_FALSE(release_after_thread_end(ThreadEndRelease{&record_release, &released}));
    calls_before_end = released.calls;
  });
  ASSERT_TRUE(thread.ok());
  (*thread)->join();
  EXPECT_TRUE(handed);
  EXPECT_EQ(calls_before_end, 0);
  EXPECT_EQ(released.calls, 1);
  EXPECT_FALSE(released.on_own_thread);
  EXPECT_TRUE(::pthread_equal(released.by, ::pthread_self()));
}

TEST(ThreadEndRelease, ADetachedThreadReleasesOnItsWayOut) {
  // Outlives the test: the thread may still be inside the release as the test ends.
  static Released released;
  std::promise<void> detached;
  std::shared_future<void> may_end = detached.get_future().share();
  pthread_t thread_id{};
  auto thread = start_thread("handing", 256 * 1024, [may_end, &thread_id] {
    thread_id = ::pthread_self();
    EXPECT_TRUE(release_after_thread_end(ThreadEndRelease{&record_release, &released}));
    may_end.wait();
  });
  ASSERT_TRUE(thread.ok());
  (*thread)->detach();
  detached.set_value();
  released.done.get_future().wait();
  EXPECT_EQ(released.calls, 1);
  EXPECT_TRUE(released.on_own_thread);
  EXPECT_TRUE(::pthread_equal(released.by, thread_id));
}

TEST(ThreadEndRelease, OtherThreadsKeepTheirMemory) {
  Released released;
  bool handed = true;
  std::thread([&] {
    handed = release_after_thread_end(ThreadEndRelease{&record_release, &released});
  }).join();
  EXPECT_FALSE(handed);
  EXPECT_FALSE(release_after_thread_end(ThreadEndRelease{&record_release, &released}));
  EXPECT_EQ(released.calls, 0);
}

}  // namespace
}  // namespace runner::platform
