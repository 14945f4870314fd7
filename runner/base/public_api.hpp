#pragma once
// The public API (runner/include/dorvane) is in namespace dorvane; the runner's own code is in
// namespace runner and names the public types and functions unqualified. The public headers
// declare them; their definitions in the runner are written in namespace dorvane.

namespace dorvane {}

namespace runner {
using namespace dorvane;
}  // namespace runner
