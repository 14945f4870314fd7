/*
 * Forwards a terminal's writes and flushes to the process's standard output stream; the object
 * holds no state, so every instance shares that one stream.
 */
#include "runner/terminal/terminal_output.hpp"

#include "runner/system/std_streams.hpp"

namespace runner {
namespace {

class StandardOutput final : public TerminalOutput {
 public:
  IoResult<void> write(std::string_view bytes) override {
    return stream_write(StdStream::out, bytes);
  }
  IoResult<void> flush() override { return stream_flush(StdStream::out); }
};

}  // namespace

std::unique_ptr<TerminalOutput> standard_output() {
  return std::make_unique<StandardOutput>();
}

}  // namespace runner
