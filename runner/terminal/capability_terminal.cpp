/*
 * Turns colour requests into the control sequences of a terminal description and sends them
 * through the same output as the report text, so both stay in order. set_foreground and reset
 * choose a capability string, and write_expanded expands it, strips its padding and writes what is
 * left. The static variables belong to the object, so a value stored by one sequence is still
 * there for the next.
 */
#include "runner/terminal/capability_terminal.hpp"

#include <array>
#include <utility>

#include "runner/terminal/padding.hpp"

namespace runner {

std::uint32_t capability_colour_count(const TerminalDescription& description) {
  const auto colors = description.numbers.find("colors");
  if (colors == description.numbers.end() || !description.strings.contains("setaf") ||
      !description.strings.contains("setab")) {
    // Zero makes set_foreground refuse every colour, since no number is below it.
    return 0;
  }
  return colors->second;
}

// colour_count_ is computed from the member description_, because the parameter has already been
// moved from; this relies on description_ being declared first.
CapabilityTerminal::CapabilityTerminal(TerminalDescription description,
                                       std::unique_ptr<TerminalOutput> output)
    : description_(std::move(description)),
      colour_count_(capability_colour_count(description_)),
      output_(std::move(output)) {}

IoResult<std::size_t> CapabilityTerminal::write(std::string_view bytes) {
  DORVANE_TRY(output_->write(bytes));
  return bytes.size();
}

IoResult<void> CapabilityTerminal::flush() {
  return output_->flush();
}

IoResult<bool> CapabilityTerminal::set_foreground(std::uint8_t colour) {
  std::uint32_t use = colour;
  // With 8 colours, bright red 9 becomes 1; with 16 it stays 9.
  if (use >= 8 && use <= 15 && use >= colour_count_) {
    use -= 8;
  }
  if (use >= colour_count_) {
    return false;
  }
  const std::array<std::int32_t, 1> params{static_cast<std::int32_t>(use)};
  // at() finds "setaf" here: without that string the colour count is 0 and the call has already
  // returned false.
  return write_expanded(description_.strings.at("setaf"), params);
}

IoResult<bool> CapabilityTerminal::reset() {
  for (const char* name : {"sgr0", "sgr", "op"}) {
    if (const auto found = description_.strings.find(name); found != description_.strings.end()) {
      return write_expanded(found->second, {});
    }
  }
  return false;
}

IoResult<bool> CapabilityTerminal::write_expanded(const std::string& capability,
                                                  std::span<const std::int32_t> params) {
  auto bytes = expand_capability(capability, params, statics_);
  if (!bytes) {
    // Returning before the write means a capability that fails to expand sends no partial
    // sequence.
    return bytes.error();
  }
  // "$<2>" and the like are delays for the output routine, not text: sgr0 of vt100 would
  // otherwise put a literal "$<2>" after every coloured word.
  DORVANE_TRY(output_->write(drop_padding(*bytes)));
  return true;
}

}  // namespace runner
