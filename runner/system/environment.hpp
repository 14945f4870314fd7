#pragma once
// Reading environment variables. A lookup returns the value of a set variable whose value is
// valid UTF-8 text; an unset variable, or one whose value is not valid text, reads as nothing.
// Components take an EnvLookup so that tests can hand them an environment of their own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

}  // namespace runner
