#include "runner/report/flushed_write.hpp"

#include <system_error>

namespace runner {

IoResult<void> write_and_flush(ReportTerminal& out, std::string_view piece) {
  // One write normally takes the whole piece. A terminal that takes only part of it gets the rest
  // in further writes rather than losing it; one that takes nothing would never finish.
  while (!piece.empty()) {
    IoResult<std::size_t> taken = out.write(piece);
    if (!taken.ok()) {
      return taken.error();
    }
    if (*taken == 0) {
      return std::make_error_code(std::errc::io_error);
    }
    piece.remove_prefix(*taken < piece.size() ? *taken : piece.size());
  }
  return out.flush();
}

}  // namespace runner
