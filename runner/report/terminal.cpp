// Placeholder until terminal descriptions are read: plain standard output.
#include "runner/report/terminal.hpp"

#include "runner/platform/platform.hpp"

namespace runner {

std::unique_ptr<ReportTerminal> open_report_terminal() { return std::make_unique<PlainTerminal>(); }

bool stdout_is_terminal() { return platform::stdout_is_console(); }

// An explicit choice returns without asking about standard output, so always holds even for a file
// or a pipe.
bool choose_colour(ColorChoice choice, bool no_capture) {
  switch (choice) {
    case ColorChoice::never:
      return false;
    case ColorChoice::always:
      return true;
    case ColorChoice::auto_detect:
      break;
  }
  // With capture off the answer is false before the terminal is asked about.
  return !no_capture && stdout_is_terminal();
}

}  // namespace runner
