#pragma once
// Handing one finished piece of a machine-readable report to the terminal: the piece goes out in
// a single write, so output that tests print with capture off can fall between two pieces but
// never inside one, and is flushed at once so a reading program sees it without delay.

#include <string_view>

#include "runner/base/result.hpp"
#include "runner/terminal/report_terminal.hpp"

namespace runner {

// Writes all of piece, then flushes. Returns the terminal's first write or flush error
// unchanged; a write that takes no bytes and reports no error gives std::errc::io_error.
IoResult<void> write_and_flush(ReportTerminal& out, std::string_view piece);

}  // namespace runner
