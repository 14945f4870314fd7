#pragma once
// The process's standard output and standard error as the runner writes them. Standard output is
// line-buffered when it is a terminal, a pipe or another device (bytes reach it at a line feed or
// at a flush) and written in blocks when it is a regular file (when the block is full or at
// a flush, so a failed write shows at the call that writes the block out; before standard error is
// written the complete lines held go out, so the two streams interleave in one file as with line
// buffering; at exit and at std::terminate what is held goes out). Standard error is unbuffered.
// One process-wide lock serializes every write, so a piece written in one call is never split by
// another thread's writes.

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
