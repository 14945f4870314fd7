// A library that calls up: it stands on base alone, yet calls into the driver. Its link check is
// expected to fail; the layering test builds it and looks for the linker's complaint.
#include <cstdint>

#include "dorvane/run.hpp"

namespace runner::layering_fixture {

std::uint64_t threads_from_above() {
  return dorvane::default_thread_count();
}

}  // namespace runner::layering_fixture
