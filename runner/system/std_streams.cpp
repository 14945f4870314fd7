#include "runner/system/std_streams.hpp"

#include <cstdlib>
#include <exception>
#include <string>

#include "runner/platform/platform.hpp"

namespace runner {
namespace {

// Standard output going elsewhere than a terminal is written in blocks of about this size.
constexpr std::size_t block_size = 32 * 1024;

std::recursive_mutex& streams_mutex() {
  // Never destroyed: test threads may still print while the process ends.
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

struct StdoutBuffer {
  std::string bytes;
  bool line_buffered = true;
  bool flushes_registered = false;
  bool at_line_start = true;
};

// Only with the streams' lock held.
StdoutBuffer& stdout_buffer() {
  static auto* buffer = new StdoutBuffer;
  return *buffer;
}

IoResult<void> drain(std::string& buffer, std::size_t length) {
  const std::string_view bytes(buffer.data(), length);
  auto written = platform::write_all(platform::Fd::out, bytes);
  buffer.erase(0, length);
  return written;
}

// Writes out the complete lines the buffer holds, as line buffering would have done by now.
IoResult<void> drain_lines(std::string& buffer) {
  const std::size_t last_line_feed = buffer.rfind('\n');
  if (last_line_feed == std::string::npos) {
    return {};
  }
  return drain(buffer, last_line_feed + 1);
}

std::terminate_handler next_terminate_handler = nullptr;

// What is held goes out before the process ends, however it ends but by a signal.
void flush_held_output() {
  (void)stream_flush(StdStream::out);
}

[[noreturn]] void flush_then_terminate() {
  flush_held_output();
  if (next_terminate_handler != nullptr) {
    next_terminate_handler();
  }
  std::abort();
}

// In blocks in a regular file, where one write per line would dominate the cost of printing and
// nobody watches the lines come; line-buffered on a terminal, where a person does, on a pipe,
// whose reader may act on each line, and on other devices. Looked at again whenever nothing is
// held, so a standard output replaced while the process runs is buffered as what it is now.
void choose_buffering(StdoutBuffer& buffer) {
  buffer.line_buffered = !platform::stdout_is_file();
  if (!buffer.line_buffered && !buffer.flushes_registered) {
    buffer.flushes_registered = true;
    buffer.bytes.reserve(block_size);
    std::atexit(&flush_held_output);
    next_terminate_handler = std::set_terminate(&flush_then_terminate);
  }
}

}  // namespace

IoResult<void> stream_write(StdStream stream, std::string_view bytes) {
  std::lock_guard lock(streams_mutex());
  StdoutBuffer& buffer = stdout_buffer();
  if (stream == StdStream::err) {
    if (!buffer.line_buffered) {
      // Standard output and standard error sent to one file interleave as with line buffering.
      (void)drain_lines(buffer.bytes);
    }
    return platform::write_all(platform::Fd::err, bytes);
  }
  if (!bytes.empty()) {
    buffer.at_line_start = bytes.back() == '\n';
  }
  if (buffer.bytes.empty()) {
    choose_buffering(buffer);
  }
  if (buffer.line_buffered) {
    // What the buffer holds has no line feed (everything up to the last one went out), so only
    // the new bytes are searched: output without line feeds costs linear time, not quadratic.
    const std::size_t held = buffer.bytes.size();
    if (held == 0) {
      // Nothing held: the complete lines go out from where they are, without a copy.
      const std::size_t last_line_feed = bytes.rfind('\n');
      if (last_line_feed == std::string_view::npos) {
        buffer.bytes.append(bytes);
        return {};
      }
      auto written = platform::write_all(platform::Fd::out, bytes.substr(0, last_line_feed + 1));
      buffer.bytes.append(bytes.substr(last_line_feed + 1));
      return written;
    }
    buffer.bytes.append(bytes);
    const std::size_t last_line_feed = bytes.rfind('\n');
    if (last_line_feed == std::string_view::npos) {
      return {};
    }
    return drain(buffer.bytes, held + last_line_feed + 1);
  }
  if (buffer.bytes.size() + bytes.size() <= block_size) {
    buffer.bytes.append(bytes);
    return {};
  }
  if (!buffer.bytes.empty()) {
    auto drained = drain(buffer.bytes, buffer.bytes.size());
    if (!drained) {
      return drained;
    }
  }
  if (bytes.size() >= block_size) {
    return platform::write_all(platform::Fd::out, bytes);
  }
  buffer.bytes.append(bytes);
  return {};
}

IoResult<void> stream_flush(StdStream stream) {
  std::lock_guard lock(streams_mutex());
  if (stream == StdStream::err) {
    return {};
  }
  std::string& bytes = stdout_buffer().bytes;
  if (bytes.empty()) {
    return {};
  }
  return drain(bytes, bytes.size());
}

bool stdout_at_line_start() {
  std::lock_guard lock(streams_mutex());
  return stdout_buffer().at_line_start;
}

std::unique_lock<std::recursive_mutex> lock_streams() {
  return std::unique_lock(streams_mutex());
}

}  // namespace runner
