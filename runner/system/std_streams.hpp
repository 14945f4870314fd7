#pragma once
// The process's standard output and standard error as the runner writes them. Standard output is
// line-buffered, whatever it is: bytes reach it at a line feed or at a flush. Standard error is
// unbuffered. One process-wide lock serializes every write, so a piece written in one call is
// never split by another thread's writes.

#include <mutex>
#include <string_view>

#include "runner/base/result.hpp"

namespace runner {

enum class StdStream { out, err };

// Writes all bytes (stdout: as its buffering says; the rest stays buffered). Returns the
// operating system's error of the first failed write; the failed bytes are dropped.
IoResult<void> stream_write(StdStream stream, std::string_view bytes);
// Writes out what standard output holds buffered (a no-op for standard error).
IoResult<void> stream_flush(StdStream stream);
// Whether what was last written to standard output ended a line (true before anything is).
bool stdout_at_line_start();

// Holds both streams so that no other thread writes in between, for as long as the lock lives.
// The lock is recursive: the holder may go on writing through stream_write.
std::unique_lock<std::recursive_mutex> lock_streams();

}  // namespace runner
