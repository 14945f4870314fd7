#pragma once
// The runner's unit of elapsed time: nanoseconds on the monotonic clock.

#include <chrono>

namespace runner {

using Nanos = std::chrono::nanoseconds;

}  // namespace runner
