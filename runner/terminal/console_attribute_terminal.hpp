#pragma once
// ConsoleAttributeTerminal: a report terminal that colours by setting the text attribute word of
// the console behind standard output. The attribute word holds the foreground in bits 0-3 and
// the background in bits 4-7; in each, bit 0 is blue, bit 1 green, bit 2 red and bit 3
// intensity, so the console's bits are the colour numbers with blue and red swapped. Where no
// console attributes exist (POSIX), reading gives nothing and setting does nothing, so colouring
// adds no bytes to the output.

#include <cstdint>
#include <memory>
#include <optional>

#include "runner/terminal/report_terminal.hpp"
#include "runner/terminal/terminal_output.hpp"

namespace runner {

struct ConsoleColours {
  std::uint8_t foreground = 7;  // white
  std::uint8_t background = 0;  // black

  bool operator==(const ConsoleColours&) const = default;
};

// The four console bits of a colour number: the table value of n modulo 8, plus intensity (8)
// for n of 8 or more.
std::uint8_t console_colour_bits(std::uint8_t colour);

// The colour number of four console bits (the same table, which is its own inverse).
std::uint8_t colour_of_console_bits(std::uint8_t bits);

// The attribute word: the foreground's bits plus the background's bits shifted left by 4.
std::uint16_t console_attribute_word(ConsoleColours colours);

// The colours of an attribute word read from the console; white on black when none was read.
ConsoleColours console_default_colours(std::optional<std::uint16_t> attributes);

// The console's text attributes. The default one is the platform's for standard output.
class ConsoleAttributes {
 public:
  virtual ~ConsoleAttributes() = default;
  virtual std::optional<std::uint16_t> read() = 0;
  // Sets the attribute word; the console's answer is not looked at.
  virtual void set(std::uint16_t attributes) = 0;
};

std::unique_ptr<ConsoleAttributes> standard_output_console();

class ConsoleAttributeTerminal final : public ReportTerminal {
 public:
  // Reads the default colours from the console once, now.
  explicit ConsoleAttributeTerminal(
      std::unique_ptr<TerminalOutput> output = standard_output(),
      std::unique_ptr<ConsoleAttributes> console = standard_output_console());

  // Passes the bytes on unchanged; returns their number, or the output's error.
  IoResult<std::size_t> write(std::string_view bytes) override;
  IoResult<void> flush() override;
  // Sets the foreground, applies the attributes and returns true. Never fails.
  IoResult<bool> set_foreground(std::uint8_t colour) override;
  // Restores the default colours, applies them and returns true. Never fails.
  IoResult<bool> reset() override;

  ConsoleColours defaults() const { return defaults_; }
  ConsoleColours current() const { return current_; }

 private:
  // Flushes first (ignoring its error) so that text written earlier keeps the old attributes.
  void apply();

  std::unique_ptr<TerminalOutput> output_;
  std::unique_ptr<ConsoleAttributes> console_;
  ConsoleColours defaults_;
  ConsoleColours current_;
};

}  // namespace runner
