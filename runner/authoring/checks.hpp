#pragma once
// The state the checks keep on a test's thread, for the runner's own tests.

#include <string>
#include <vector>

namespace runner {

// The messages of the checks that failed on the calling thread since its test's body began,
// taken out (the thread's record is then empty).
std::vector<std::string> take_failed_checks();

}  // namespace runner
