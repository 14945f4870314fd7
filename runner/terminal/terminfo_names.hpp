#pragma once
// The short names of the predefined terminfo capabilities, in the order in which the boolean,
// number and string sections of a compiled description store them: the value at position i of a
// section belongs to the name at position i. A file may hold fewer values than there are names
// (newer capabilities missing), or more (values this table does not know, which are ignored).

#include <array>
#include <string_view>

namespace runner::terminfo_names {

extern const std::array<std::string_view, 44> booleans;
extern const std::array<std::string_view, 39> numbers;
extern const std::array<std::string_view, 414> strings;

}  // namespace runner::terminfo_names
