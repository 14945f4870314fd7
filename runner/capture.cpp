// Placeholder until capture is complete.
#include "runner/capture.hpp"

namespace runner {

void CaptureBuffer::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  bytes_.append(bytes);
}

std::string CaptureBuffer::contents() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

namespace {
thread_local CaptureHandle installed;
}

CaptureHandle current_capture() { return installed; }

CaptureHandle install_capture(CaptureHandle buffer) {
  // After the swap the by-value parameter holds the previous handle, so the caller can later
  // reinstall it.
  std::swap(installed, buffer);
  return buffer;
}

IoResult<void> print(std::string_view bytes, StdStream stream) {
  if (installed) {
    installed->append(bytes);
    return {};
  }
  return stream_write(stream, bytes);
}

void install_stream_dispatch() {}

std::thread spawn_inheriting_capture(std::function<void()> body) {
  // The initializer runs on the calling thread. Inside the lambda's body, current_capture() would
  // read the new thread's own handle, which starts empty, and the output would go uncaptured.
  return std::thread([buffer = current_capture(), body = std::move(body)] {
    install_capture(buffer);
    body();
  });
}

}  // namespace runner
