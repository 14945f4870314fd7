#pragma once
// TerminalOutput: where a report terminal's bytes go. The terminals write to the process's
// standard output (line-buffered, see std_streams.hpp); tests hand them a recording output.

#include <memory>
#include <string_view>

#include "runner/base/result.hpp"

namespace runner {

class TerminalOutput {
 public:
  virtual ~TerminalOutput() = default;
  // Takes all bytes, or returns the error of the failed write.
  virtual IoResult<void> write(std::string_view bytes) = 0;
  // Writes out what is buffered, or returns the error of the failed write.
  virtual IoResult<void> flush() = 0;
};

// The process's standard output; its errors are the operating system's, unchanged.
std::unique_ptr<TerminalOutput> standard_output();

}  // namespace runner
