#pragma once
// CapabilityTerminal: a report terminal that colours by writing the control sequences of a
// terminal description (setaf for the foreground; sgr0, sgr or op to reset).

#include <cstdint>
#include <memory>

#include "runner/terminal/capability_expansion.hpp"
#include "runner/terminal/report_terminal.hpp"
#include "runner/terminal/terminal_output.hpp"
#include "runner/terminal/terminfo.hpp"

namespace runner {

// The number of colours a description can set: its "colors" when it has both "setaf" and
// "setab", else 0.
std::uint32_t capability_colour_count(const TerminalDescription& description);

class CapabilityTerminal final : public ReportTerminal {
 public:
  explicit CapabilityTerminal(TerminalDescription description,
                              std::unique_ptr<TerminalOutput> output = standard_output());

  // Passes the bytes on unchanged; returns their number, or the output's error.
  IoResult<std::size_t> write(std::string_view bytes) override;
  IoResult<void> flush() override;
  // Writes the expanded setaf for the colour (a bright colour 8-15 beyond the colour count
  // falls back to its normal form) and returns true; false, writing nothing, when the colour is
  // not below the colour count. Fails with the expansion's invalid-data error or the output's.
  IoResult<bool> set_foreground(std::uint8_t colour) override;
  // Writes the expanded first of sgr0, sgr and op and returns true; false when there is none.
  // Fails with the expansion's invalid-data error or the output's.
  IoResult<bool> reset() override;

  std::uint32_t colour_count() const { return colour_count_; }

 private:
  IoResult<bool> write_expanded(const std::string& capability,
                                std::span<const std::int32_t> params);

  TerminalDescription description_;
  std::uint32_t colour_count_;
  StaticVariables statics_;
  std::unique_ptr<TerminalOutput> output_;
};

}  // namespace runner
