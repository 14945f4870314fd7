#pragma once
// ReportTerminal: standard output with colour operations, as the console report writes it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runner/base/result.hpp"

namespace runner {

// Colour numbers: 0-7 black, red, green, yellow, blue, magenta, cyan, white; 8-15 bright forms.
namespace colour {
inline constexpr std::uint8_t red = 1;
inline constexpr std::uint8_t green = 2;
inline constexpr std::uint8_t yellow = 3;
inline constexpr std::uint8_t cyan = 6;
}  // namespace colour

class ReportTerminal {
 public:
  virtual ~ReportTerminal() = default;
  // Passes the bytes to standard output; returns how many were taken.
  virtual IoResult<std::size_t> write(std::string_view bytes) = 0;
  virtual IoResult<void> flush() = 0;
  // True when the colour was applied, false when the terminal cannot show it.
  virtual IoResult<bool> set_foreground(std::uint8_t colour) = 0;
  // True when the attributes were reset, false when the terminal has no way to reset them.
  virtual IoResult<bool> reset() = 0;
};

// Writes every byte of text, in as many writes as the terminal needs. Returns the terminal's
// first write error unchanged; a write that takes no bytes and reports no error gives
// std::errc::io_error, since such a terminal would never finish.
IoResult<void> write_all(ReportTerminal& terminal, std::string_view text);

}  // namespace runner
