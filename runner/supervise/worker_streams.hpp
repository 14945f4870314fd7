#pragma once
// What a worker writes to its own standard output and error (printf, raw writes, the output of a
// process a test started), which reaches the parent through pipes. The parent writes it to its
// own streams only where the report is at the start of a line, so that it never lands inside a
// line such as "test x ... ok". Without capture it goes out as it comes: the tests' output
// belongs inside their report lines then, as in one process.

#include <memory>
#include <string>

#include "runner/platform/platform.hpp"
#include "runner/system/std_streams.hpp"

namespace runner {

class WorkerStreams {
 public:
  explicit WorkerStreams(bool hold_lines) : hold_lines_(hold_lines) {}

  // Reads what the pipe holds now, without waiting; a pipe at its end (or failing) is closed.
  void read(std::unique_ptr<platform::File>& pipe, StdStream stream);
  // Writes out the complete lines held while standard output is at the start of a line; when
  // lines are not held, everything.
  void release();
  // Writes out everything held, complete lines or not.
  void release_all();

 private:
  std::string& held(StdStream stream) { return stream == StdStream::out ? out_ : err_; }

  const bool hold_lines_;
  std::string out_;
  std::string err_;
};

}  // namespace runner
