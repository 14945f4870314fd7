#pragma once
// <dorvane/capture.hpp>: threads whose output is their test's.
//
// While a test runs, what its thread writes through std::cout and std::cerr is captured for the
// test. A thread the test starts itself writes to the real streams, unless it is started here:
//
//   std::thread worker = dorvane::spawn_inheriting_capture([] { std::cout << "from a thread\n"; });
//   worker.join();
//
// A failure raised (or an exception thrown) on such a thread is the starting test's failure.

#include <functional>
#include <thread>

namespace dorvane {

// A std::thread that runs body with the calling test's capture and test context; join it before
// the test ends.
std::thread spawn_inheriting_capture(std::function<void()> body);

}  // namespace dorvane
