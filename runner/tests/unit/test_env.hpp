#pragma once
// An environment of the test's own making, for components that take an EnvLookup.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runner/system/environment.hpp"

namespace runner::test_support {

using Env = std::map<std::string, std::string>;

// Looks names up in vars only; every other variable reads as unset.
inline EnvLookup env_of(Env vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto found = vars.find(std::string(name));
    if (found == vars.end()) {
      return std::nullopt;
    }
    return found->second;
  };
}

}  // namespace runner::test_support
