#include "runner/execution/capture.hpp"

#include <atomic>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <utility>

#include "runner/execution/thread_slot.hpp"

namespace runner {

namespace {
constinit std::atomic<CaptureStore*> capture_store{nullptr};
}  // namespace

void set_capture_store(CaptureStore* store) {
  capture_store.store(store);
}

void CaptureBuffer::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (tag_ != 0) {
    if (stored_ == nullptr) {
      if (CaptureStore* const store = capture_store.load(std::memory_order_relaxed)) {
        stored_ = store->open(tag_);
      }
    }
    if (stored_ != nullptr) {
      stored_->append(bytes);
      return;
    }
  }
  bytes_.append(bytes);
}

std::string CaptureBuffer::contents() const {
  std::lock_guard lock(mutex_);
  return bytes_.str();
}

CapturedOutput CaptureBuffer::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(bytes_, CapturedOutput());
}

namespace {

constinit thread_local ThreadSlot<CaptureHandle> installed_capture;

// The stream buffer behind std::cout or std::cerr. It has no put area: every character goes
// straight to print(), so the threads printing through one stream object share no buffer state,
// and each thread's text goes where its own capture says.
class DispatchStreambuf final : public std::streambuf {
 public:
  explicit DispatchStreambuf(StdStream stream) : stream_(stream) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    const char ch = traits_type::to_char_type(c);
    return print(std::string_view(&ch, 1), stream_).ok() ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (count <= 0) {
      return 0;
    }
    return print(std::string_view(bytes, static_cast<std::size_t>(count)), stream_).ok() ? count
                                                                                         : 0;
  }

  int sync() override {
    if (installed_capture.get() != nullptr) {
      return 0;
    }
    return stream_flush(stream_).ok() ? 0 : -1;
  }

 private:
  const StdStream stream_;
};

}  // namespace

CaptureHandle current_capture() {
  const CaptureHandle* held = installed_capture.get();
  return held != nullptr ? *held : nullptr;
}

CaptureHandle install_capture(CaptureHandle buffer) {
  return installed_capture.exchange(std::move(buffer));
}

IoResult<void> print(std::string_view bytes, StdStream stream) {
  if (const CaptureHandle* held = installed_capture.get()) {
    (*held)->append(bytes);
    return {};
  }
  return stream_write(stream, bytes);
}

void install_stream_dispatch() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never destroyed: std::cout is flushed at exit, and test threads may still print while the
    // process ends.
    static auto* const out = new DispatchStreambuf(StdStream::out);
    static auto* const err = new DispatchStreambuf(StdStream::err);
    // What reached the old buffer goes out before anything printed through the new one.
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
  });
}

namespace {

void reset_stream(std::ostream& stream, std::ios_base::fmtflags default_flags) {
  if (stream.exceptions() != std::ios_base::goodbit) {
    stream.exceptions(std::ios_base::goodbit);
  }
  if (stream.rdstate() != std::ios_base::goodbit) {
    stream.clear();
  }
  if (stream.flags() != default_flags) {
    stream.flags(default_flags);
  }
  if (stream.width() != 0) {
    stream.width(0);
  }
  if (stream.precision() != 6) {
    stream.precision(6);
  }
  if (stream.fill() != stream.widen(' ')) {
    stream.fill(stream.widen(' '));
  }
}

// At namespace scope, not behind a function-local guard: a guard's fast path is invisible to a
// thread sanitizer in a test executable that links the uninstrumented runner, which then takes
// the lock's first use for a race. With glibc the mutex is constant-initialised and has nothing
// to destroy.
std::mutex stream_reset_mutex;

}  // namespace

void reset_std_stream_state() {
  // fill() sets the fill character up at its first call, a write; done once here, later calls
  // only read. The lock keeps tests starting at the same time from resetting the same stream at
  // once.
  static std::once_flag fill_ready;
  std::call_once(fill_ready, [] {
    (void)std::cout.fill();
    (void)std::cerr.fill();
  });
  std::lock_guard lock(stream_reset_mutex);
  constexpr auto defaults = std::ios_base::skipws | std::ios_base::dec;
  reset_stream(std::cout, defaults);
  reset_stream(std::cerr, defaults | std::ios_base::unitbuf);  // standard error starts unbuffered
}

}  // namespace runner
