#pragma once
// Per-test output capture and the runner's printing facility. Each test thread has a
// thread-local pointer to its shared, locked capture buffer. While one is installed, everything
// the thread prints through std::cout, std::cerr (one dispatching stream buffer installed for the
// run) or print() is appended to it; otherwise it reaches the real stream. Threads a test starts
// through dorvane::spawn_inheriting_capture() (defined in test_context.cpp: it installs the
// test's context too; a failure raised by its body becomes the starting test's failure, with its
// notice) share its buffer. C stdio and raw descriptor writes are not captured.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "dorvane/capture.hpp"
#include "runner/base/public_api.hpp"
#include "runner/base/result.hpp"
#include "runner/execution/captured_output.hpp"
#include "runner/system/std_streams.hpp"

namespace runner {

// Keeps the bytes of tagged buffers outside this process's heap: a worker keeps them where its
// parent reads them, even after the worker has died.
class CaptureStore {
 public:
  // The bytes of one test.
  class TestBytes {
   public:
    virtual ~TestBytes() = default;
    // Called under the buffer's lock, so in the order of the appends.
    virtual void append(std::string_view bytes) = 0;
  };

  virtual ~CaptureStore() = default;
  // The place for the bytes of the test with the tag; called at a buffer's first append.
  virtual std::shared_ptr<TestBytes> open(std::uint64_t tag) = 0;
};

// Set it before tests start, for the rest of the process; nullptr: every buffer keeps its bytes.
// A tagged buffer then keeps nothing itself: its bytes are all in the store, and take() gives
// nothing.
void set_capture_store(CaptureStore* store);

class CaptureBuffer {
 public:
  // A buffer with a tag other than 0 keeps its bytes in the capture store, when one is set.
  explicit CaptureBuffer(std::uint64_t tag = 0) : tag_(tag) {}
  void append(std::string_view bytes);
  std::string contents() const;
  // Moves the bytes out, leaving the buffer empty.
  CapturedOutput take();

 private:
  const std::uint64_t tag_;
  mutable std::mutex mutex_;
  CapturedOutput bytes_;
  std::shared_ptr<CaptureStore::TestBytes> stored_;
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
// test threads start printing; later calls do nothing.
void install_stream_dispatch();

// Puts std::cout and std::cerr back into the state of a freshly started program: no error flags
// and no exception mask, default formatting (flags, width, precision, fill). A test that set
// badbit or std::hex on a stream thus affects no later test. Only what differs is written, so
// tests printing on other threads meanwhile see no change of an untouched stream.
void reset_std_stream_state();

}  // namespace runner
