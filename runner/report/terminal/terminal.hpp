#pragma once
// Choosing the report terminal on standard output and whether the console report colours.

#include <memory>
#include <string_view>

#include "runner/report/terminal/color_choice.hpp"
#include "runner/report/terminal/report_terminal.hpp"
#include "runner/system/environment.hpp"

namespace runner {

// A CapabilityTerminal made from the description find_terminal_description gives, else a
// ConsoleAttributeTerminal. Never fails.
std::unique_ptr<ReportTerminal> open_report_terminal();

// Whether standard output is an interactive terminal: a console, or a pipe whose name marks it
// as the terminal of an msys or cygwin terminal emulator.
bool stdout_is_terminal();

// Whether a pipe's name (UTF-16) is such an emulator's terminal: the name is at most 260 units
// long, and its last component (after the last backslash), decoded with each unpaired surrogate
// as U+FFFD, starts with "msys-" or "cygwin-" and contains "-pty".
bool is_terminal_pipe_name(std::u16string_view name);

// never: false; always: true; auto: capture on, NO_COLOR unset or empty, and standard output a
// terminal. A NO_COLOR of any other value (0 included) turns automatic colour off.
bool choose_colour(ColorChoice choice, bool no_capture, const EnvLookup& env = process_env);

}  // namespace runner
