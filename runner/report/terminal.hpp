#pragma once
// Choosing the report terminal on standard output and whether the console report colours.

#include <memory>

#include "runner/report/report_terminal.hpp"
#include "runner/run_options.hpp"

namespace runner {

// A terminal that colours through the terminfo description found for TERM, else one that
// colours through the console's text attributes. Never fails.
std::unique_ptr<ReportTerminal> open_report_terminal();

// Whether standard output is an interactive terminal.
bool stdout_is_terminal();

// never: false; always: true; auto: capture on and standard output a terminal.
bool choose_colour(ColorChoice choice, bool no_capture);

}  // namespace runner
