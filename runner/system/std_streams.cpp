#include "runner/system/std_streams.hpp"

#include <string>

#include "runner/platform/platform.hpp"

namespace runner {
namespace {

std::recursive_mutex& streams_mutex() {
  // Never destroyed: test threads may still print while the process ends.
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

std::string& stdout_buffer() {
  static auto* buffer = new std::string;
  return *buffer;
}

IoResult<void> drain(std::string& buffer, std::size_t length) {
  const std::string_view bytes(buffer.data(), length);
  auto written = platform::write_all(platform::Fd::out, bytes);
  buffer.erase(0, length);
  return written;
}

}  // namespace

IoResult<void> stream_write(StdStream stream, std::string_view bytes) {
  std::lock_guard lock(streams_mutex());
  if (stream == StdStream::err) {
    return platform::write_all(platform::Fd::err, bytes);
  }
  std::string& buffer = stdout_buffer();
  // What the buffer holds has no line feed (everything up to the last one went out), so only the
  // new bytes are searched: output without line feeds costs linear time, not quadratic.
  const std::size_t held = buffer.size();
  buffer.append(bytes);
  const std::size_t last_line_feed = bytes.rfind('\n');
  if (last_line_feed == std::string_view::npos) {
    return {};
  }
  return drain(buffer, held + last_line_feed + 1);
}

IoResult<void> stream_flush(StdStream stream) {
  std::lock_guard lock(streams_mutex());
  if (stream == StdStream::err) {
    return {};
  }
  std::string& buffer = stdout_buffer();
  if (buffer.empty()) {
    return {};
  }
  return drain(buffer, buffer.size());
}

std::unique_lock<std::recursive_mutex> lock_streams() {
  return std::unique_lock(streams_mutex());
}

}  // namespace runner
