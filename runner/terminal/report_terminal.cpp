/*
 * Repeats a terminal's write on whatever part of the text it has not yet taken; empty text
 * succeeds without a single write.
 */
#include "runner/terminal/report_terminal.hpp"

#include <algorithm>
#include <system_error>

namespace runner {

IoResult<void> write_all(ReportTerminal& terminal, std::string_view text) {
  while (!text.empty()) {
    const IoResult<std::size_t> taken = terminal.write(text);
    if (!taken) {
      return taken.error();
    }
    if (*taken == 0) {
      return std::make_error_code(std::errc::io_error);
    }
    // The clamp keeps an oversized count from moving the view past its end.
    text.remove_prefix(std::min(*taken, text.size()));
  }
  return {};
}

}  // namespace runner
