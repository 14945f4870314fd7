#pragma once
// The worker's side of a time limit: asked by its parent, it sends the stacks of its tests'
// threads, from a thread of its own, whatever the tests are doing.

#include <functional>
#include <string_view>

namespace runner {

// From here on, each stack request makes the worker send one stack message for each watched test
// thread, then "stacks end", through send (which may be called from any thread).
void serve_test_stacks(std::function<void(std::string_view message)> send);

}  // namespace runner
