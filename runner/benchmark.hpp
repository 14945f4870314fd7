#pragma once
// The benchmark timer handed to benchmark functions, and the measuring procedure.
// Placeholder: the measuring procedure comes with its own component.

#include <cstdint>

namespace runner {

class Bencher;

}  // namespace runner
