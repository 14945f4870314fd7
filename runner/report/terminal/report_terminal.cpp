/*
 * Sends a plain terminal's bytes to standard output; a successful write reports the full length,
 * never a partial count.
 */
#include "runner/report/terminal/report_terminal.hpp"

#include "runner/system/std_streams.hpp"

namespace runner {

IoResult<std::size_t> PlainTerminal::write(std::string_view bytes) {
  DORVANE_TRY(stream_write(StdStream::out, bytes));
  return bytes.size();
}

IoResult<void> PlainTerminal::flush() {
  return stream_flush(StdStream::out);
}

}  // namespace runner
