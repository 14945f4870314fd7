/*
 * Colours text by changing the state of the console instead of adding bytes to the output. The
 * constructor reads the attribute word once and keeps it as the defaults; set_foreground and reset
 * then change the current colours, and apply pushes both halves as one word. The background
 * therefore stays the one found at construction.
 */
#include "runner/terminal/console_attribute_terminal.hpp"

#include <array>
#include <utility>

#include "runner/platform/platform.hpp"

namespace runner {
namespace {

// Colour number 0-7 to console bits, and back: it swaps blue (1) and red (4).
constexpr std::array<std::uint8_t, 8> bits_table = {0, 4, 2, 6, 1, 5, 3, 7};

class PlatformConsole final : public ConsoleAttributes {
 public:
  std::optional<std::uint16_t> read() override { return platform::console_text_attributes(); }
  void set(std::uint16_t attributes) override { platform::set_console_text_attributes(attributes); }
};

}  // namespace

std::uint8_t console_colour_bits(std::uint8_t colour) {
  // Colour 9 gives table entry 1, which is 4, plus 8 for intensity: 12.
  return static_cast<std::uint8_t>(bits_table[colour % 8] + (colour >= 8 ? 8 : 0));
}

std::uint8_t colour_of_console_bits(std::uint8_t bits) {
  return static_cast<std::uint8_t>(bits_table[bits & 7] + (bits & 8));
}

std::uint16_t console_attribute_word(ConsoleColours colours) {
  // Red (1) on blue (4) gives 4 + (1 << 4) = 0x14.
  return static_cast<std::uint16_t>(console_colour_bits(colours.foreground) +
                                    (console_colour_bits(colours.background) << 4));
}

ConsoleColours console_default_colours(std::optional<std::uint16_t> attributes) {
  if (!attributes) {
    return {};
  }
  // The reverse of console_attribute_word on the low eight bits: 0x14 gives foreground 1 and
  // background 4. Higher bits of the word are ignored.
  return {colour_of_console_bits(static_cast<std::uint8_t>(*attributes & 0x0F)),
          colour_of_console_bits(static_cast<std::uint8_t>((*attributes >> 4) & 0x0F))};
}

std::unique_ptr<ConsoleAttributes> standard_output_console() {
  return std::make_unique<PlatformConsole>();
}

// The member order matters: defaults_ reads through console_, which must already be set and not
// null, and current_ copies defaults_.
ConsoleAttributeTerminal::ConsoleAttributeTerminal(std::unique_ptr<TerminalOutput> output,
                                                   std::unique_ptr<ConsoleAttributes> console)
    : output_(std::move(output)),
      console_(std::move(console)),
      defaults_(console_default_colours(console_->read())),
      current_(defaults_) {}

IoResult<std::size_t> ConsoleAttributeTerminal::write(std::string_view bytes) {
  DORVANE_TRY(output_->write(bytes));
  return bytes.size();
}

IoResult<void> ConsoleAttributeTerminal::flush() {
  return output_->flush();
}

IoResult<bool> ConsoleAttributeTerminal::set_foreground(std::uint8_t colour) {
  current_.foreground = colour;
  apply();
  return true;
}

IoResult<bool> ConsoleAttributeTerminal::reset() {
  current_ = defaults_;
  apply();
  return true;
}

void ConsoleAttributeTerminal::apply() {
  (void)output_->flush();
  // The word carries foreground and background together, so a change of foreground has to send the
  // background again.
  console_->set(console_attribute_word(current_));
}

}  // namespace runner
