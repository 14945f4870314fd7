/*
 * Writes the piece in full, then flushes; a failed write returns before the flush.
 */
#include "runner/report/flushed_write.hpp"

namespace runner {

IoResult<void> write_and_flush(ReportTerminal& out, std::string_view piece) {
  DORVANE_TRY(write_all(out, piece));
  return out.flush();
}

}  // namespace runner
