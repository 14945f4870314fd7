#pragma once
// ReportTerminal: standard output with colour operations, as the console report writes it.
// PlainTerminal writes through the process's standard output and has no colour.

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

// Standard output without colour: set_foreground and reset do nothing and return false.
class PlainTerminal : public ReportTerminal {
 public:
  IoResult<std::size_t> write(std::string_view bytes) override;
  IoResult<void> flush() override;
  IoResult<bool> set_foreground(std::uint8_t) override { return false; }
  IoResult<bool> reset() override { return false; }
};

}  // namespace runner
