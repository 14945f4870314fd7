#include "runner/supervise/worker_streams.hpp"

#include <array>

#include "runner/platform/worker_process.hpp"

namespace runner {
namespace {

// Writes the bytes up to the end of the last complete line (all of them with whole) and keeps
// the rest.
void write_held(StdStream stream, std::string& bytes, bool whole) {
  const std::size_t end = whole ? bytes.size() : bytes.rfind('\n') + 1;  // npos + 1 == 0
  if (end == 0) {
    return;
  }
  (void)stream_write(stream, std::string_view(bytes).substr(0, end));
  bytes.erase(0, end);
}

}  // namespace

void WorkerStreams::read(std::unique_ptr<platform::File>& pipe, StdStream stream) {
  if (!pipe) {
    return;
  }
  std::array<char, std::size_t{16} * 1024> buffer;
  for (;;) {
    auto got = platform::read_ready(*pipe, buffer.data(), buffer.size());
    if (!got) {
      pipe.reset();
      return;
    }
    if (*got == 0) {
      return;
    }
    held(stream).append(buffer.data(), *got);
  }
}

void WorkerStreams::release() {
  if (out_.empty() && err_.empty()) {
    return;
  }
  if (!hold_lines_) {
    release_all();
    return;
  }
  if (!stdout_at_line_start()) {
    return;
  }
  // What went to standard output before is out first: the two may be one terminal.
  (void)stream_flush(StdStream::out);
  write_held(StdStream::err, err_, false);
  write_held(StdStream::out, out_, false);
}

void WorkerStreams::release_all() {
  (void)stream_flush(StdStream::out);
  write_held(StdStream::err, err_, true);
  write_held(StdStream::out, out_, true);
}

}  // namespace runner
