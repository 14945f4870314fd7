// Fuzzes read_terminal_description over arbitrary bytes: it must fail or succeed without reading
// outside the data, and whatever it reads must be made of known capability names and of strings
// that stop at the string table's NUL bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runner/terminal/terminfo.hpp"
#include "runner/terminal/terminfo_names.hpp"

namespace {

template <typename Map, std::size_t N>
void check_names(const Map& map, const std::array<std::string_view, N>& known) {
  for (const auto& [name, value] : map) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = runner::read_terminal_description(std::span<const std::uint8_t>(data, size));
  if (!read) {
    return 0;
  }
  check_names(read->booleans, runner::terminfo_names::booleans);
  check_names(read->numbers, runner::terminfo_names::numbers);
  check_names(read->strings, runner::terminfo_names::strings);
  for (const auto& [name, value] : read->strings) {
    if (value.find('\0') != std::string::npos || value.size() >= size) {
      __builtin_trap();
    }
  }
  return 0;
}
