#pragma once
// Choosing the report terminal on standard output, and whether standard output is a terminal.

#include <memory>
#include <string_view>

#include "runner/system/environment.hpp"
#include "runner/terminal/report_terminal.hpp"

namespace runner {

// A CapabilityTerminal made from the description find_terminal_description gives, else a
// ConsoleAttributeTerminal.
std::unique_ptr<ReportTerminal> open_report_terminal();

// Whether standard output is an interactive terminal: a console, or a pipe whose name marks it
// as the terminal of an msys or cygwin terminal emulator.
bool stdout_is_terminal();

// Whether a pipe's name (UTF-16) is such an emulator's terminal: the name is at most 260 units
// long, and its last component (after the last backslash), decoded with each unpaired surrogate
// as U+FFFD, starts with "msys-" or "cygwin-" and contains "-pty".
bool is_terminal_pipe_name(std::u16string_view name);

}  // namespace runner
