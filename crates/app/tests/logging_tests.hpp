#pragma once
// The logging test suite's descriptor table: the five log-writer test cases in ascending order of
// their names, as the executable hands them to the runner. Unit tests reach the test functions
// through it without the executable's entry.

#include <array>

#include "dorvane/test_descriptor.hpp"

namespace app::logging_tests {

extern const std::array<dorvane::TestDescriptor, 5> test_table;

}  // namespace app::logging_tests
