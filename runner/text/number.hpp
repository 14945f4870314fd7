#pragma once
// The runner's number syntax, shared by the command line and the environment variables.

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/base/result.hpp"

namespace runner {

// Parses the runner's number syntax: an optional "+", then ASCII digits, within 64 bits. On
// failure returns the number error text ("cannot parse integer from empty string", "invalid digit
// found in string" or "number too large to fit in target type").
Result<std::uint64_t, std::string> parse_number(std::string_view text);

}  // namespace runner
