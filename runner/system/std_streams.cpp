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

// What standard output holds: the start of a line that has not ended yet. Only with the streams'
// lock held.
std::string& stdout_buffer() {
  static auto* buffer = new std::string;
  return *buffer;
}

// Whether what was last written to standard output ended a line. Only with the streams' lock
// held.
bool line_start_reached = true;

IoResult<void> drain(std::string& buffer, std::size_t length) {
  const std::string_view bytes(buffer.data(), length);
  auto written = platform::write_all(platform::Fd::out, bytes);
  buffer.erase(0, length);
  return written;
}

}  // namespace

// Line-buffered whatever standard output is (a terminal, a pipe, a regular file): a line reaches
// it as soon as it ends, so it is neither lost when the process then ends abruptly nor
// overtaken by bytes written to the descriptor some other way. The complete lines of one call
// go out in one write, and nothing asks what standard output is.
IoResult<void> stream_write(StdStream stream, std::string_view bytes) {
  std::lock_guard lock(streams_mutex());
  if (stream == StdStream::err) {
    return platform::write_all(platform::Fd::err, bytes);
  }
  if (!bytes.empty()) {
    line_start_reached = bytes.back() == '\n';
  }
  std::string& buffer = stdout_buffer();
  // What the buffer holds has no line feed (everything up to the last one went out), so only
  // the new bytes are searched: output without line feeds costs linear time, not quadratic.
  const std::size_t held = buffer.size();
  const std::size_t last_line_feed = bytes.rfind('\n');
  if (last_line_feed == std::string_view::npos) {
    buffer.append(bytes);
    return {};
  }
  if (held == 0) {
    // Nothing held: the complete lines go out from where they are, without a copy.
    auto written = platform::write_all(platform::Fd::out, bytes.substr(0, last_line_feed + 1));
    buffer.append(bytes.substr(last_line_feed + 1));
    return written;
  }
  buffer.append(bytes);
  return drain(buffer, held + last_line_feed + 1);
}

IoResult<void> stream_flush(StdStream stream) {
  std::lock_guard lock(streams_mutex());
  if (stream == StdStream::err) {
    return {};
  }
  std::string& bytes = stdout_buffer();
  if (bytes.empty()) {
    return {};
  }
  return drain(bytes, bytes.size());
}

bool stdout_at_line_start() {
  std::lock_guard lock(streams_mutex());
  return line_start_reached;
}

std::unique_lock<std::recursive_mutex> lock_streams() {
  return std::unique_lock(streams_mutex());
}

}  // namespace runner
