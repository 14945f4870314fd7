#pragma once
// Expanding a parameterized terminfo capability string: the "%" language of terminal
// descriptions (parameters %p1-%p9, output conversions with flags, width and precision,
// constants, variables, arithmetic and logic on a stack of integers, %i, and %? %t %e %;).
//
// The string comes from a description file, which is outside input: expansion never reads past
// the string, and its output stays bounded because widths and precisions above 65535 are refused
// (one conversion yields little more than 65535 bytes, and the string bounds how many there are;
// nothing in the language jumps backwards).
// Parameters are numbers; there are no string parameters, so %l and %s always fail.
// Arithmetic is on 32-bit integers and wraps around instead of overflowing.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runner/base/result.hpp"

namespace runner {

// The static variables %PA-%PZ / %gA-%gZ, which keep their values from one expansion to the next
// when the caller passes the same set (the dynamic variables a-z start at 0 in every expansion).
struct StaticVariables {
  std::array<std::int32_t, 26> values{};
};

// Expands capability with the parameters (the first nine are used; missing ones are 0), static
// variables starting at 0. Fails with an error of invalid_data_category() whose message names the
// fault: "stack is empty", "bad param number", "unrecognized format option {}", a division or
// remainder by zero, a width or precision above 65535, and the other messages of InvalidData.
IoResult<std::string> expand_capability(std::string_view capability,
                                        std::span<const std::int32_t> params);

// As above, reading and updating the caller's static variables.
IoResult<std::string> expand_capability(std::string_view capability,
                                        std::span<const std::int32_t> params,
                                        StaticVariables& statics);

}  // namespace runner
