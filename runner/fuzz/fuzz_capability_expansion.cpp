// Fuzzes expand_capability. The input is a parameter count (first byte, modulo 10), that many
// little-endian 32-bit parameters, then the capability string. Expansion must succeed or fail
// without crashing, and its output must stay within the bound that refusing widths above 65535
// gives: every conversion takes at least two bytes of the string and writes at most 65537.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runner/terminal/capability_expansion.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t count = data[0] % 10;
  std::size_t at = 1;
  std::vector<std::int32_t> params;
  for (std::size_t i = 0; i < count && at + 4 <= size; ++i, at += 4) {
    params.push_back(static_cast<std::int32_t>(
        std::uint32_t{data[at]} | (std::uint32_t{data[at + 1]} << 8) |
        (std::uint32_t{data[at + 2]} << 16) | (std::uint32_t{data[at + 3]} << 24)));
  }
  const std::string_view capability(reinterpret_cast<const char*>(data + at), size - at);
  runner::StaticVariables statics;
  auto expanded = runner::expand_capability(capability, params, statics);
  if (expanded && expanded->size() > capability.size() * 65537) {
    __builtin_trap();
  }
  return 0;
}
