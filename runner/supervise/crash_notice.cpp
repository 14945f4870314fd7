// The words for how a worker ended: the notice of a crashed test and the run's own errors.

#include <cstdio>
#include <optional>
#include <string>

#include "runner/platform/worker_process.hpp"
#include "runner/supervise/supervisor.hpp"
#include "runner/supervise/supervisor_state.hpp"

namespace runner {
namespace supervision {
namespace {

std::string hex(std::uint32_t value) {
  // Ten characters and the terminator fit: 5 becomes 0x00000005.
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

}  // namespace

std::string signal_text(std::uint32_t signal) {
  std::string text = "signal " + std::to_string(signal);
  if (const auto name = platform::signal_name(signal)) {
    text += " (" + std::string(*name) + ")";
  }
  return text;
}

namespace {

std::string exception_text(std::uint32_t code) {
  std::string text = "exception " + hex(code);
  if (const auto name = platform::exception_name(code)) {
    text += " (" + std::string(*name) + ")";
  }
  return text;
}

}  // namespace

// What ended the worker, in words.
std::string what_happened(const std::optional<platform::CrashRecord>& record,
                          const platform::ProcessEnd& end) {
  using Kind = platform::CrashRecord::Kind;
  // A signal or exception in the record wins over the process end; a missing record, or one of
  // kind exit, leaves the answer to the end.
  if (record && record->kind != Kind::exit) {
    std::string cause =
        record->kind == Kind::signal ? signal_text(record->code) : exception_text(record->code);
    if (!record->stack_overflow) {
      return cause;
    }
    // A signal keeps its whole cause, so 11 reads "stack overflow, signal 11" plus its name if
    // there is one; an exception is rebuilt from the code alone, without its name.
    return record->kind == Kind::signal ? "stack overflow, " + cause
                                        : "stack overflow (exception " + hex(record->code) + ")";
  }
  if (end.kind == platform::ProcessEnd::Kind::signalled) {
    return signal_text(end.code);
  }
  // With a record of kind exit this is skipped, so a status that happens to equal an exception
  // code is still told as a status.
  if (!record && (platform::exception_name(end.code) || platform::is_exception_code(end.code))) {
    return exception_text(end.code);
  }
  return "the process exited with status " + std::to_string(end.code);
}

}  // namespace supervision

std::string crash_notice(std::string_view test_name,
                         const std::optional<platform::CrashRecord>& record,
                         const platform::ProcessEnd& end) {
  // The leading newline starts the notice on a fresh line even when the test's output stopped
  // mid-line.
  return "\ntest '" + std::string(test_name) +
         "' crashed: " + supervision::what_happened(record, end) + "\n";
}

}  // namespace runner
