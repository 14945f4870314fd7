// Placeholder until the driver runs tests.
#include "runner/driver.hpp"

namespace runner {

void run_static_tests(std::span<const TestDescriptor>, DriverSettings) {}

std::uint64_t default_thread_count() { return 1; }

}  // namespace runner
