#pragma once
// The registered tests as the runner runs them: in the byte order of their names, source files in
// the host's path syntax, and two tests with one name refused with a message naming every
// position of that name.

#include <string>
#include <vector>

#include "dorvane/run.hpp"
#include "dorvane/test.hpp"
#include "runner/base/public_api.hpp"
#include "runner/base/result.hpp"

namespace runner {

// Two or more tests share a name: the message, and the position the failure notice points at
// (the last of them in source order).
struct DuplicateTests {
  std::string message;
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// Sorts the descriptors by name (ties by source file, line and column, so the result does not
// depend on the order they came in) and checks that no name is taken twice.
Result<void, DuplicateTests> order_tests(std::vector<TestDescriptor>& tests);

// The descriptors of every registration, in registration order, their source files still in
// the compiler's form.
std::vector<TestDescriptor> registered_descriptors();

}  // namespace runner
