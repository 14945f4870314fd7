#pragma once
// The application's log writer. write_log_line appends a line to the active log "dorvane.log" in
// a directory the caller names, rotating it first into the numbered archives "dorvane.log.1",
// "dorvane.log.2", ... once it has reached the configured size, and can mirror each line to
// standard output through the runner's printing facility (so a running test captures it). No
// state is kept between calls: everything is read from the directory each time. No lock is
// taken: calls for the same directory must not overlap, and callers that write to one directory
// from several threads or processes serialise their calls themselves (the README shows how).

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "runner/base/result.hpp"

namespace app::logging {

struct LogConfig {
  // Number of numbered archives kept, at most 2^64 - 2. At 2^64 - 1 there is no overflow number,
  // so rotation deletes no archive.
  std::uint64_t max_files;
  // Size in bytes at or above which the active log is rotated before the next line is written.
  std::uint64_t max_bytes;
  // Also print every written line, followed by a line feed, to standard output.
  bool mirror_to_console;
};

// Creates the directory tree when missing, rotates when the active log holds at least max_bytes
// bytes, appends the line and a line feed (in one write, undone when it fails part-way), and
// mirrors it when configured. Returns the path of the active log (dir / "dorvane.log"), or the
// first operating-system error met, unchanged; a failed mirror print raises a runner failure
// instead, after the line is in the file.
runner::IoResult<std::filesystem::path> write_log_line(const std::filesystem::path& dir,
                                                       const LogConfig& config,
                                                       std::string_view line);

// Shifts the archives up by one (oldest first), archives the active log as "dorvane.log.1" and
// deletes the single overflow archive number max_files + 1. Returns the first operating-system
// error met, unchanged; steps already done stay done.
runner::IoResult<void> rotate_logs(const std::filesystem::path& dir, std::uint64_t max_files);

}  // namespace app::logging
