#pragma once
// Per-test output capture and the runner's printing facility. Each test thread has a
// thread-local pointer to its shared, locked capture buffer. While one is installed, everything
// the thread prints through std::cout, std::cerr (one dispatching stream buffer installed for the
// run) or print() is appended to it; otherwise it reaches the real stream. Threads a test starts
// through spawn_inheriting_capture() share its buffer. C stdio and raw descriptor writes are not
// captured.
//
// A failure that cannot be caught ends the process through std::terminate; with
// install_terminate_handler() the failing thread's captured output reaches standard output first,
// so that what the test printed before it died is not lost.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "runner/result.hpp"
#include "runner/std_streams.hpp"

namespace runner {

class CaptureBuffer {
 public:
  void append(std::string_view bytes);
  std::string contents() const;

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

using CaptureHandle = std::shared_ptr<CaptureBuffer>;

// The calling thread's capture buffer, or nullptr.
CaptureHandle current_capture();
// Installs a buffer for the calling thread (nullptr uninstalls) and returns the previous one.
// A thread that installs a buffer uninstalls it before it ends (the runner's own threads do).
CaptureHandle install_capture(CaptureHandle buffer);

// Prints to standard output or standard error: into the calling thread's capture buffer when one
// is installed, else to the stream. Returns the stream's error when writing it failed.
IoResult<void> print(std::string_view bytes, StdStream stream = StdStream::out);

// Routes std::cout and std::cerr through print() for the rest of the process. Call it before
// test threads start printing; later calls do nothing. Never fails.
void install_stream_dispatch();

// Starts a std::thread that runs body with the calling thread's capture buffer installed.
std::thread spawn_inheriting_capture(std::function<void()> body);

// Makes std::terminate write out the terminating thread's captured output first (see
// write_out_capture_before_termination), then abort the process. Never fails.
void install_terminate_handler();

// What the terminate handler does before it aborts, while holding both streams: uninstalls the
// calling thread's capture buffer, writes its bytes to standard output and flushes it, then writes
// the termination notice with the description to standard error. Write errors are dropped.
void write_out_capture_before_termination(std::string_view description);

}  // namespace runner
