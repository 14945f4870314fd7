#pragma once
// A report terminal for the writer tests: it records what a writer hands it and misbehaves on
// request (a failing call, writes that take only part of their bytes, failing writes or flushes).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/terminal/report_terminal.hpp"

namespace runner::testing_support {

// What a RecordingTerminal saw and how it should misbehave.
struct Recording {
  std::string text;                 // every byte taken, colour changes as "<fg N>" and "<reset>"
  std::vector<std::string> writes;  // the bytes each write took
  std::size_t calls = 0;            // write, flush, set_foreground and reset calls
  std::size_t flushes = 0;
  bool unflushed = false;  // bytes written since the last flush
  std::size_t max_chunk = std::numeric_limits<std::size_t>::max();  // bytes taken per write
  std::size_t fail_at = 0;  // the call (counted from 1) that fails with error; 0 for none
  std::error_code error{EPIPE, std::generic_category()};
  std::size_t calls_after_failure = 0;
  std::error_code write_error;  // returned by every write when set
  std::error_code flush_error;  // returned by every flush when set
};

class RecordingTerminal : public ReportTerminal {
 public:
  explicit RecordingTerminal(Recording& rec) : rec_(rec) {}

  IoResult<std::size_t> write(std::string_view bytes) override {
    if (fails()) {
      return rec_.error;
    }
    if (rec_.write_error) {
      return rec_.write_error;
    }
    const std::size_t taken = std::min(bytes.size(), rec_.max_chunk);
    rec_.text += bytes.substr(0, taken);
    rec_.writes.emplace_back(bytes.substr(0, taken));
    rec_.unflushed = rec_.unflushed || taken != 0;
    return taken;
  }
  IoResult<void> flush() override {
    if (fails()) {
      return rec_.error;
    }
    ++rec_.flushes;
    if (rec_.flush_error) {
      return rec_.flush_error;
    }
    rec_.unflushed = false;
    return {};
  }
  IoResult<bool> set_foreground(std::uint8_t colour) override {
    if (fails()) {
      return rec_.error;
    }
    rec_.text += "<fg " + std::to_string(colour) + ">";
    return true;
  }
  IoResult<bool> reset() override {
    if (fails()) {
      return rec_.error;
    }
    rec_.text += "<reset>";
    return false;  // a terminal without a reset: the writer must not care
  }

 private:
  bool fails() {
    ++rec_.calls;
    if (rec_.fail_at != 0 && rec_.calls > rec_.fail_at) {
      ++rec_.calls_after_failure;
    }
    return rec_.calls == rec_.fail_at;
  }
  Recording& rec_;
};

}  // namespace runner::testing_support
