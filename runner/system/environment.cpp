/*
 * Filters the platform's raw value, so callers cannot tell an unset variable from one holding
 * invalid UTF-8.
 */
#include "runner/system/environment.hpp"

#include "runner/platform/platform.hpp"
#include "runner/text/text.hpp"

namespace runner {

std::optional<std::string> process_env(std::string_view name) {
  auto value = platform::raw_env(name);
  if (value && !is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace runner
